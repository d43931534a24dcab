// test-labels: threads
#include <gtest/gtest.h>

#include "BrowserWindowStateFixture.h"
#include "LogCapture.h"
#include "browser/link/BrowserWindowState.h"
#include "common/Failure.h"

using namespace mnemix;
using namespace statetest;

namespace {

const QRectF first(0, 0, 800, 600);
const QRectF second(900, 0, 640, 480);

std::string rejection(const Promise<std::shared_ptr<BrowserWindowState>>& p) {
    try {
        std::rethrow_exception(p.error());
    } catch (const std::exception& e) {
        return e.what();
    }
}

FakeBrowser::Rule windowListReply(nlohmann::json windows) {
    return [windows](const nlohmann::json&) {
        return FakeBrowser::Answer{nlohmann::json::array({windows}), {}, 1'700'000'000'123};
    };
}

TEST(BrowserWindowStateCreateTest, NoWindowsGivesAnEmptyStateAtOnce) {
    auto browser = std::make_shared<FakeBrowser>();
    browser->rules["getAllWindows"] = windowListReply(nlohmann::json::array());
    FakeWindowList screen;
    auto created = BrowserWindowState::create(browser, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !created.isPending(); }));
    ASSERT_TRUE(created.isFulfilled());
    auto state = *created.value();
    EXPECT_TRUE(state->windows.empty());
    EXPECT_TRUE(state->tabs.empty());
    EXPECT_EQ(state->focusWindowId, -1);
    EXPECT_EQ(state->currentMsgTime().timeIntervalSince1970(), 1'700'000'000.123);
    EXPECT_EQ(screen.reads, 0);
    EXPECT_EQ(browser->functions(), std::vector<std::string>{"getAllWindows"});
    EXPECT_TRUE(browser->calls.front()->async);
    EXPECT_EQ(BrowserWindowState::lastWindowList(), nlohmann::json::array());
}

TEST(BrowserWindowStateCreateTest, SecondWindowFailingRejectsAfterTheFirstWasAdded) {
    testsupport::LogCapture log;
    auto browser = std::make_shared<FakeBrowser>();
    browser->rules["getAllWindows"] = windowListReply(nlohmann::json::array(
        {windowJSON(1, first, "One", {tabJSON(10, 1, 0, true), tabJSON(11, 1, 1, false)}),
         windowJSON(2, second, "Two")}));
    FakeWindowList screen;
    screen.list = [] {
        return std::vector<Window>{entry(31, first, "One"), entry(32, QRectF(0, 0, 200, 200), "Two")};
    };
    std::vector<std::string> created;
    auto subscription = BrowserWindowState::tabUpdates().subscribe(
        [&](const std::string& action, const CodableTab& tab, const std::optional<Data>&) {
            if (action == "tabCreated") created.push_back(std::to_string(tab.id));
        });

    auto result = BrowserWindowState::create(browser, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !result.isPending(); }));
    drainMainQueue();
    ASSERT_TRUE(result.isRejected());
    EXPECT_EQ(rejection(result), "noWindowFound(\"{{900, 0}, {640, 480}} 'Two'\")");
    EXPECT_TRUE(log.contains("BrowserWindowState add window windowId:1, cg:31, app:31, group:nil"));
    // The second window's four looks came after the first window was added.
    EXPECT_EQ(screen.reads, 1 + 4);
    EXPECT_EQ(created, (std::vector<std::string>{"10", "11"}));
}

TEST(BrowserWindowStateCreateTest, ConnectionGoneMidCreationRejectsPromptly) {
    struct Row {
        const char* name;
        bool closeConnection;
    };
    for (const Row row : {Row{"connection closes", true}, Row{"extension stops answering", false}}) {
        SCOPED_TRACE(row.name);
        BrowserWindowState::setDetectionWaitLimit(row.closeConnection ? 20.0 : 0.5);
        auto browser = std::make_shared<FakeBrowser>();
        browser->rules["getAllWindows"] =
            windowListReply(nlohmann::json::array({windowJSON(1, first, "One")}));
        // Two equal windows elsewhere: detection needs the temporary tab,
        // whose creation the browser never answers.
        FakeWindowList screen;
        screen.list = [] {
            return std::vector<Window>{entry(31, QRectF(5, 5, 800, 600), "A"),
                                       entry(32, QRectF(9, 9, 800, 600), "B")};
        };
        auto result = BrowserWindowState::create(browser, nullptr);
        ASSERT_TRUE(spinUntil([&] { return browser->count("createEmptyUUIDTab") == 1; }));
        if (row.closeConnection) browser->close();
        ASSERT_TRUE(spinUntil([&] { return !result.isPending(); }));
        EXPECT_TRUE(result.isRejected());
        if (row.closeConnection) {
            EXPECT_EQ(rejection(result), "\"connection closed\"");
        }
        drainMainQueue();
    }
    BrowserWindowState::setDetectionWaitLimit(20.0);
}

TEST(CallJSTest, SendsLogsAndSettles) {
    struct Row {
        const char* name;
        std::optional<nlohmann::json> args;
        bool async;
        FakeBrowser::Answer answer;
        std::string line;
        nlohmann::json sent;
        std::optional<std::string> rejected;
    };
    const std::string badUTF8 = "\xff\xfe";
    const std::vector<Row> rows = {
        {"no arguments send an empty object",
         std::nullopt,
         false,
         {nlohmann::json(1), {}},
         "call id:7 fn()\n",
         nlohmann::json::object(),
         std::nullopt},
        {"async arguments with sorted keys",
         nlohmann::json{{"url", "u"}, {"a", 1}},
         true,
         {nlohmann::json::array(), {}},
         "callAsync id:7 fn({\"a\":1,\"url\":\"u\"})\n",
         nlohmann::json{{"a", 1}, {"url", "u"}},
         std::nullopt},
        {"error value as pretty JSON",
         nlohmann::json::array({5, true}),
         false,
         {std::nullopt, nlohmann::json{{"m", "No window with id: 5"}}},
         "call id:7 fn([5,true])\n",
         nlohmann::json::array({5, true}),
         "{\n  \"m\": \"No window with id: 5\"\n}"},
        {"error value that cannot be written",
         std::nullopt,
         false,
         {std::nullopt, nlohmann::json(badUTF8)},
         "call id:7 fn()\n",
         nlohmann::json::object(),
         "unknown"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeBrowser browser;
        browser.rules["fn"] = [&](const nlohmann::json&) { return row.answer; };
        ::testing::internal::CaptureStdout();
        auto p = browser.callJS("fn", row.args, row.async);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(row.line), std::string::npos) << out;
        ASSERT_EQ(browser.calls.size(), 1u);
        EXPECT_EQ(browser.calls[0]->args, row.sent);
        EXPECT_EQ(browser.calls[0]->async, row.async);
        ASSERT_TRUE(spinUntil([&] { return !p.isPending(); }));
        if (row.rejected) {
            ASSERT_TRUE(p.isRejected());
            try {
                std::rethrow_exception(p.error());
            } catch (const std::exception& e) {
                EXPECT_EQ(e.what(), *row.rejected);
            }
        } else {
            ASSERT_TRUE(p.isFulfilled());
            EXPECT_EQ(p.value()->json, row.answer.reply);
            EXPECT_EQ(p.value()->date.timeIntervalSince1970(), 1'700'000'000.123);
        }
    }
}

TEST(BrowserWindowStateModelTest, MessageTimeNeverMovesBack) {
    testsupport::LogCapture log;
    const Date start = Date::fromTimeIntervalSince1970(1000);
    auto state = BrowserWindowState::make(nullptr, start, std::make_shared<FakeBrowser>());
    state->setCurrentMsgTime(start.addingTimeInterval(-2.5));
    EXPECT_EQ(state->currentMsgTime(), start);
    EXPECT_TRUE(log.contains("currentMsgTime: receicved out-of-band message 2.5"));
    log.clear();
    state->setCurrentMsgTime(start.addingTimeInterval(3));
    EXPECT_EQ(state->currentMsgTime(), start.addingTimeInterval(3));
    EXPECT_FALSE(log.contains("out-of-band"));
}

TEST(BrowserWindowStateModelTest, TakePendingVisitTakesFirstAndDropsStale) {
    auto state = BrowserWindowState::make(nullptr, Date::now(), std::make_shared<FakeBrowser>());
    const Date now = Date::now();
    const auto pending = [&](const std::string& type, const std::string& href, double age) {
        BrowserWindowState::PendingVisit p;
        p.type = type;
        p.href = href;
        p.date = now.addingTimeInterval(-age);
        state->pendingVisits.push_back(p);
    };
    pending("old", "https://b/", 6);
    pending("first", "https://a/", 0);
    pending("fresh", "https://c/", 1);
    pending("second", "https://a/", 0);
    pending("third", "https://a/", 0);
    auto taken = state->takePendingVisit("https://a/");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->type, "first");
    ASSERT_EQ(state->pendingVisits.size(), 1u);
    EXPECT_EQ(state->pendingVisits[0].type, "fresh");
    EXPECT_FALSE(state->takePendingVisit("https://a/"));
}

TEST(BrowserWindowStateModelTest, RemovingAnUnknownWindowStillRecordsIt) {
    auto state = BrowserWindowState::make(nullptr, Date::now(), std::make_shared<FakeBrowser>());
    state->windows.push_back(std::make_shared<BrowserWindowState::Window>(windowJSON(1, first, "x"), state));
    state->removeWindow(9);
    state->removeWindow(1);
    EXPECT_TRUE(state->windows.empty());
    EXPECT_EQ(state->removedWindowIds, (std::set<std::int64_t>{1, 9}));
}

}  // namespace

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <map>

#include "BrowserWindowStateFixture.h"
#include "browser/link/BrowserWindowState.h"
#include "monitor/SystemMonitor.h"

using namespace mnemix;
using namespace statetest;

namespace {

const QRectF firstBounds(0, 0, 800, 600);
const QRectF secondBounds(900, 0, 640, 480);

struct FakeGrabber : SystemMonitorProtocol {
    std::vector<double> delays;
    void requestGrab(double after) override { delays.push_back(after); }
};

// A browser state whose window 1 is already on screen (number 31); window
// 2 is found as number 32 when an event names it.
class BrowserEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemMonitor::shared().systemMonitorDelegate = grabber;
        browser->rules["getWindowEx"] = [](const nlohmann::json& args) {
            if (args[0] == 2) return FakeBrowser::Answer{windowJSON(2, secondBounds, "F"), {}};
            return FakeBrowser::Answer{nlohmann::json(), {}};
        };
        screen.list = [] {
            return std::vector<Window>{entry(31, firstBounds, "A"), entry(32, secondBounds, "F")};
        };
        state = BrowserWindowState::make(nullptr, Date::fromTimeIntervalSince1970(1'700'000'000), browser);
        auto window = std::make_shared<BrowserWindowState::Window>(windowJSON(1, firstBounds, "A"), state);
        state->addWindow(
            {{31, std::nullopt}, {entry(31, firstBounds, "A"), WindowDetection::BrowserWindow{window}}});
    }
    void TearDown() override {
        drainMainQueue();
        SystemMonitor::shared().systemMonitorDelegate.reset();
    }

    // Feeds one message; its answer lands in `answers` under `step`.
    void send(int step, const std::string& name, double millis, const std::vector<nlohmann::json>& args) {
        state->handle(name, Date::fromTimeIntervalSince1970(millis / 1000), args,
                      [this, step](const std::optional<nlohmann::json>& reply,
                                   const std::optional<std::string>& error) {
                          order.push_back(step);
                          answers[step] = reply ? reply->dump() : *error;
                      });
    }

    std::shared_ptr<FakeGrabber> grabber = std::make_shared<FakeGrabber>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    FakeWindowList screen;
    std::shared_ptr<BrowserWindowState> state;
    std::vector<int> order;
    std::map<int, std::string> answers;
};

TEST_F(BrowserEventsTest, ReplaysARecordedSession) {
    QFile file(QStringLiteral(PILVAR_TEST_FIXTURES "/event_session.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto session = nlohmann::json::parse(file.readAll().toStdString());

    std::vector<std::string> closed;
    auto subscription = BrowserWindowState::tabUpdates().subscribe(
        [&](const std::string& action, const CodableTab& tab, const std::optional<Data>&) {
            if (action == "tabClosed") closed.push_back(std::to_string(tab.id));
        });

    int firstHeld = -1;
    for (int step = 0; step < static_cast<int>(session.size()); ++step) {
        const auto& m = session[step];
        send(step, m["name"], m["time"].get<double>(), m["args"].get<std::vector<nlohmann::json>>());
        if (m.value("waitsForDetection", false)) firstHeld = step;
    }
    // Everything from the message naming window 2 on waits for its detection.
    ASSERT_GE(firstHeld, 0);
    EXPECT_EQ(static_cast<int>(order.size()), firstHeld);
    EXPECT_EQ(state->delayMessages, 1);

    ASSERT_TRUE(spinUntil([&] { return order.size() == session.size(); }));
    drainMainQueue();
    std::vector<int> arrival(session.size());
    for (int i = 0; i < static_cast<int>(arrival.size()); ++i) arrival[i] = i;
    EXPECT_EQ(order, arrival);
    for (int step = 0; step < static_cast<int>(session.size()); ++step) {
        const std::string expected = session[step]["expect"];
        if (expected == "ok")
            EXPECT_EQ(answers[step], "{\"ok\":1}") << "step " << step;
        else
            EXPECT_EQ(answers[step].rfind(expected, 0), 0u) << "step " << step << ": " << answers[step];
    }
    EXPECT_EQ(answers[10], "invalidParameter windows.onRemoved []");

    ASSERT_TRUE(state->windowById(2));
    EXPECT_EQ(state->windowById(2)->cgWindowID, 32u);
    EXPECT_EQ(browser->count("getWindowEx"), 1u);

    // 1 → 3 move, then the tab at index 0 removed; window 2 untouched.
    std::map<std::int64_t, std::int64_t> indexes;
    for (auto& tab : state->tabs) indexes[tab->tabId] = tab->index();
    EXPECT_EQ(indexes, (std::map<std::int64_t, std::int64_t>{{11, 2}, {12, 0}, {13, 1}, {14, 3}, {20, 0}}));
    EXPECT_EQ(closed, std::vector<std::string>{"10"});

    EXPECT_TRUE(state->tabById(12)->active());
    EXPECT_FALSE(state->tabById(13)->active());
    EXPECT_EQ(state->focusWindowId, -1);
    EXPECT_EQ(state->tabById(12)->hasFocus(), false);
    EXPECT_FALSE(state->focusTab.lock());

    EXPECT_FALSE(state->tabById(12)->state.onCommittedInfo);  // sub-frame ignored
    ASSERT_TRUE(state->tabById(13)->state.onCommittedInfo);
    EXPECT_EQ(state->tabById(13)->state.onCommittedInfo->transitionType, "link");
    EXPECT_EQ(state->tabById(12)->lastModified.timeIntervalSince1970(), 1'700'000'008.0);
    EXPECT_EQ(state->currentMsgTime().timeIntervalSince1970(), 1'700'000'009.0);

    EXPECT_EQ(grabber->delays, (std::vector<double>{0.1, 0.3}));
}

TEST_F(BrowserEventsTest, DetectionGateEdges) {
    // Window 7 is unknown to the browser (getWindowEx answers null): the
    // held message still goes through, and 7 is never asked for again.
    send(0, "tabs.onActivated", 1'700'000'001'000, {{{"windowId", 7}, {"tabId", 70}}});
    send(1, "tabs.onActivated", 1'700'000'001'100, {{{"windowId", 1}, {"tabId", 99}}});
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(answers[0], "{\"ok\":1}");
    EXPECT_EQ(answers[1], "{\"ok\":1}");
    send(2, "tabs.onActivated", 1'700'000'001'200, {{{"windowId", 7}, {"tabId", 70}}});
    EXPECT_EQ(answers[2], "{\"ok\":1}");
    EXPECT_EQ(browser->count("getWindowEx"), 1u);

    // A removed window named later starts no detection.
    send(3, "windows.onRemoved", 1'700'000'002'000, {8});
    send(4, "tabs.onActivated", 1'700'000'002'100, {{{"windowId", 8}, {"tabId", 80}}});
    EXPECT_EQ(order.size(), 5u);
    EXPECT_EQ(browser->count("getWindowEx"), 1u);

    // Two unknown windows in one event: one batch, one count.
    send(5, "tabs.onAttached", 1'700'000'003'000, {{{"x", 1}}, {{"newWindowId", 2}, {"oldWindowId", 9}}});
    EXPECT_EQ(state->delayMessages, 1);
    EXPECT_EQ(browser->count("getWindowEx"), 3u);
    ASSERT_TRUE(spinUntil([&] { return order.size() == 6; }));
    // Tab 1 of the arguments is not a number: the held event fails as such.
    EXPECT_EQ(answers[5].rfind("invalidParameter tabs.onAttached [", 0), 0u) << answers[5];
    EXPECT_TRUE(state->windowById(2));
    EXPECT_FALSE(state->windowById(9));
    EXPECT_EQ(state->delayMessages, 0);
    EXPECT_EQ(grabber->delays.size(), 4u);
}

TEST(BrowserWindowStateWindowIdsTest, TakesTopLevelIntegerWindowIdKeys) {
    const std::vector<nlohmann::json> args = {
        5,
        {{"windowId", 1}, {"oldWindowId", 2}, {"NEWWINDOWID", 3}, {"tabId", 4}, {"windowIdText", "x"}},
        {{"nested", {{"windowId", 6}}}, {"windowId", 1}},
        nlohmann::json::array({{{"windowId", 7}}}),
    };
    // Keys of one object come in no particular order; duplicates stay.
    auto ids = BrowserWindowState::windowIds(args);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 1, 2, 3}));
}

}  // namespace

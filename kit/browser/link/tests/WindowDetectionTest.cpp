#include <gtest/gtest.h>

#include "BrowserWindowStateFixture.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/WindowDetection.h"

using namespace mnemix;
using namespace statetest;

namespace {

const QRectF here(100, 50, 800, 600);

struct Case {
    const char* name;
    std::optional<std::string> createTitle;
    // The screen's windows; the UUID window, when the case wants one, is
    // added once the temporary tab was asked for.
    std::vector<Window> screen;
    bool uuidWindowAppears = false;
    // Numbers this browser state already uses.
    std::vector<std::uint32_t> taken;
    std::optional<std::uint32_t> chosen;
    std::optional<WindowDetectionError::Kind> error;
    std::size_t uuidTabs = 0;
    int listReads = 0;  // 0: not checked
};

TEST(WindowDetectionTest, MatchesByPositionSizeTitleOrTemporaryTab) {
    const std::vector<Case> cases = {
        {"position and title single out one of two equal windows",
         "Docs",
         {entry(11, here, "Other"), entry(12, here, "Docs")},
         false,
         {},
         12u,
         std::nullopt,
         0},
        {"size and title when no window sits at the position",
         "Docs",
         {entry(11, QRectF(0, 0, 800, 600), "Mail"), entry(12, QRectF(300, 300, 800, 600), "Docs")},
         false,
         {},
         12u,
         std::nullopt,
         0},
        {"Start Page counts as the empty title",
         "",
         {entry(11, QRectF(0, 0, 800, 600), "Start Page"), entry(12, QRectF(9, 9, 800, 600), "Mail")},
         false,
         {},
         11u,
         std::nullopt,
         0},
        {"no window of that size: four attempts, then noWindowFound",
         "Docs",
         {entry(11, QRectF(0, 0, 640, 480), "Docs")},
         false,
         {},
         std::nullopt,
         WindowDetectionError::Kind::noWindowFound,
         0,
         4},
        {"neither position nor title decides: one temporary tab finds it",
         "Docs",
         {entry(11, QRectF(0, 0, 800, 600), "A"), entry(12, QRectF(5, 5, 800, 600), "B")},
         true,
         {},
         99u,
         std::nullopt,
         1},
        {"a window this state already uses is never offered again",
         "Docs",
         {entry(11, here, "Docs"), entry(12, here, "Docs")},
         false,
         {11},
         12u,
         std::nullopt,
         0},
        {"only other layers on screen: noCandidates at once",
         "Docs",
         {entry(11, here, "Docs", 20)},
         false,
         {},
         std::nullopt,
         WindowDetectionError::Kind::noCandidates,
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto browser = std::make_shared<FakeBrowser>();
        browser->rules["createEmptyUUIDTab"] = [](const nlohmann::json& args) {
            return FakeBrowser::Answer{nlohmann::json{{"tabId", 555}, {"uuid", args["uuid"]}}, {}};
        };
        browser->rules["removeEmptyUUIDTab"] = [](const nlohmann::json&) {
            return FakeBrowser::Answer{nlohmann::json::object(), {}};
        };
        FakeWindowList screen;
        screen.list = [&] {
            auto list = c.screen;
            for (auto& call : browser->calls)
                if (c.uuidWindowAppears && call->function == "createEmptyUUIDTab")
                    list.push_back(
                        entry(99, QRectF(5, 5, 800, 600), "B " + call->args["uuid"].get<std::string>()));
            return list;
        };
        auto state = BrowserWindowState::make(nullptr, Date::now(), browser);
        for (auto number : c.taken) {
            auto used = std::make_shared<BrowserWindowState::Window>(windowJSON(50, here, "x"), state);
            used->cgWindowID = number;
            state->windows.push_back(used);
        }
        auto window = std::make_shared<BrowserWindowState::Window>(windowJSON(1, here, c.createTitle), state);

        auto result = WindowDetection::detect(WindowDetection::BrowserWindow{window});
        ASSERT_TRUE(spinUntil([&] { return !result.isPending(); }));
        drainMainQueue();

        if (c.chosen) {
            ASSERT_TRUE(result.isFulfilled());
            EXPECT_EQ(result.value()->cgWindow.number(), *c.chosen);
        } else {
            ASSERT_TRUE(result.isRejected());
            try {
                std::rethrow_exception(result.error());
            } catch (const WindowDetectionError& e) {
                EXPECT_EQ(e.kind(), *c.error);
                if (e.kind() == WindowDetectionError::Kind::noWindowFound) {
                    EXPECT_EQ(e.text(), "{{100, 50}, {800, 600}} 'Docs'");
                }
            }
        }
        EXPECT_EQ(browser->count("createEmptyUUIDTab"), c.uuidTabs);
        // Every temporary tab is closed again, with what its creation answered.
        EXPECT_EQ(browser->count("removeEmptyUUIDTab"), c.uuidTabs);
        for (auto& call : browser->calls)
            if (call->function == "removeEmptyUUIDTab") {
                EXPECT_EQ(call->args["tabId"], 555);
            }
        if (c.listReads) {
            EXPECT_EQ(screen.reads, c.listReads);
        }
    }
}

TEST(WindowDetectionTest, OtherStatesWindowsStayCandidates) {
    auto browser = std::make_shared<FakeBrowser>();
    FakeWindowList screen;
    screen.list = [] { return std::vector<Window>{entry(11, here, "Docs")}; };
    auto other = BrowserWindowState::make(nullptr, Date::now(), browser);
    auto taken = std::make_shared<BrowserWindowState::Window>(windowJSON(50, here, "Docs"), other);
    taken->cgWindowID = 11;
    other->windows.push_back(taken);

    auto state = BrowserWindowState::make(nullptr, Date::now(), browser);
    auto window = std::make_shared<BrowserWindowState::Window>(windowJSON(1, here, "Docs"), state);
    auto result = WindowDetection::detect(WindowDetection::BrowserWindow{window});
    ASSERT_TRUE(spinUntil([&] { return !result.isPending(); }));
    ASSERT_TRUE(result.isFulfilled());
    EXPECT_EQ(result.value()->cgWindow.number(), 11u);
}

TEST(WindowDetectionTest, UUIDWindowNeverAppearingFailsAfterSixLooksAndClosesTheTab) {
    auto browser = std::make_shared<FakeBrowser>();
    browser->rules["createEmptyUUIDTab"] = [](const nlohmann::json&) {
        return FakeBrowser::Answer{nlohmann::json{{"tabId", 555}}, {}};
    };
    FakeWindowList screen;
    screen.list = [] {
        return std::vector<Window>{entry(11, QRectF(0, 0, 800, 600), "A"),
                                   entry(12, QRectF(5, 5, 800, 600), "B")};
    };
    auto state = BrowserWindowState::make(nullptr, Date::now(), browser);
    auto window = std::make_shared<BrowserWindowState::Window>(windowJSON(1, here, "Docs"), state);
    auto result = WindowDetection::detect(WindowDetection::BrowserWindow{window});
    ASSERT_TRUE(spinUntil([&] { return !result.isPending(); }));
    drainMainQueue();
    ASSERT_TRUE(result.isRejected());
    EXPECT_THROW(std::rethrow_exception(result.error()), WindowFindError);
    EXPECT_EQ(screen.reads, 1 + 6);
    EXPECT_EQ(browser->count("removeEmptyUUIDTab"), 1u);
    const auto& create = *browser->calls.front();
    EXPECT_EQ(create.args["windowId"], 1);
    const std::string uuid = create.args["uuid"];
    EXPECT_EQ(uuid, QString::fromStdString(uuid).toUpper().toStdString());
    EXPECT_FALSE(create.async);
}

TEST(WindowDetectionTest, EmptyGetWindowReplyIsGetWindowReturnedNull) {
    auto state = BrowserWindowState::make(nullptr, Date::now(), std::make_shared<FakeBrowser>());
    for (const nlohmann::json& reply :
         {nlohmann::json(), nlohmann::json(3), nlohmann::json::array(), nlohmann::json::object()}) {
        SCOPED_TRACE(reply.dump());
        auto result = WindowDetection::browserWindow(AppToBrowserResult{reply, Date::now()}, 42, state);
        ASSERT_TRUE(result.isRejected());
        try {
            std::rethrow_exception(result.error());
        } catch (const WindowDetectionError& e) {
            EXPECT_EQ(e.kind(), WindowDetectionError::Kind::getWindowReturnedNull);
            EXPECT_EQ(e.windowId(), 42);
        }
    }
    auto made =
        WindowDetection::browserWindow(AppToBrowserResult{windowJSON(42, here, "T"), Date::now()}, 42, state);
    ASSERT_TRUE(made.isFulfilled());
    EXPECT_EQ(made.value()->browserWindow->createTitle, "T");
}

}  // namespace

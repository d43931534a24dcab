// test-labels: display
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "BrowserWindowStateFixture.h"
#include "ManualTimers.h"
#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "browser/link/BrowserCommunicator.h"
#include "browser/link/BrowserHandler.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/SupportedBrowsers.h"
#include "browser/link/WindowDetection.h"
#include "db/DBStorage.h"
#include "platform/x11/WindowList.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace statetest;
using nlohmann::json;

namespace {

constexpr std::int64_t t0 = 1'700'000'000'000;  // ms, 2023-11-14 22:13:20 UTC
const std::string newsTitle = "Pilvar news page";
const std::string mailTitle = "Pilvar mail page";
const std::string news = "https://news.example/";
const std::string docs = "https://docs.example/";
const std::string mail = "https://mail.example/";
const std::string story = "https://news.example/story";

struct VisitRow {
    std::int64_t id = 0;
    std::optional<std::string> closeReason, endedAt, transition;
    std::optional<std::int64_t> tabId, applicationWindowId;
};

// A recorder with a fresh app.db serving extensions on a free loopback port,
// in front of two real X windows. Detection reads the display's own window
// list; application-window rows stand in as the screen window's number.
class BrowserSessionDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = openActivityDatabase(dir.path());
        ASSERT_TRUE(pool);
        BrowserExtensionsHelper::setShared(std::make_shared<BrowserExtensionsHelper>(
            helperTimers.factory(), [] { return std::set<std::string>{}; }));
        auto& env = BrowserHandlerEnvironment::shared();
        env.db = [this] { return pool; };
        env.outputPath = [] { return std::optional<std::string>("/home/someone/Pilvar"); };
        env.dumpFolder = [this] { return std::filesystem::path(dir.filePath("dumps").toStdString()); };
        WindowDetection::setServices({
            [this] {
                auto list = copyWindowInfoList(platform::windowListOptionAll);
                if (mailListingsToSkew > 0) {
                    --mailListingsToSkew;
                    for (auto& w : list) {
                        if (w.title() != mailTitle) continue;
                        QVariantMap bounds = w.windowInfoDict.value(platform::WindowKey::bounds).toMap();
                        bounds["Width"] = bounds["Width"].toDouble() + 1;
                        w.windowInfoDict.insert(platform::WindowKey::bounds, bounds);
                    }
                }
                return list;
            },
            [](const Window& w) {
                return WindowDetection::ApplicationWindowRef{static_cast<std::int64_t>(w.number()),
                                                             std::nullopt};
            },
        });

        // Different sizes, so each browser window has one match.
        newsWindow.setWindowTitle(QString::fromStdString(newsTitle));
        newsWindow.resize(520, 360);
        mailWindow.setWindowTitle(QString::fromStdString(mailTitle));
        mailWindow.resize(440, 300);
        newsWindow.show();
        mailWindow.show();
        // Listed with the frame the window manager adds, as browsers report
        // their windows. A listing without the title bar is from before the
        // window manager took the window in and placed it (seen under load).
        const auto framed = [](const std::optional<QRectF>& listed, const QWidget& w) {
            return listed && listed->height() > w.height();
        };
        ASSERT_TRUE(spinUntil([&] {
            newsBounds = listedBounds(newsTitle);
            mailBounds = listedBounds(mailTitle);
            return framed(newsBounds, newsWindow) && framed(mailBounds, mailWindow);
        })) << "the windows never showed framed in the window list";

        communicator = listeningCommunicator();
        ASSERT_TRUE(communicator);
    }

    void TearDown() override {
        EXPECT_TRUE(stopCommunicator(communicator)) << "a handler outlived its connection";
        WindowDetection::resetServices();
        BrowserHandlerEnvironment::reset();
        BrowserExtensionsHelper::setShared(nullptr);
        browser::setActivityPool(nullptr);
        WebURL::resetCacheForTesting();
        pool.reset();
    }

    static std::optional<QRectF> listedBounds(const std::string& title) {
        for (auto& w : copyWindowInfoList(platform::windowListOptionAll))
            if (w.title() == title)
                return platform::boundsFromDictionary(w.windowInfoDict.value(platform::WindowKey::bounds));
        return std::nullopt;
    }

    // An extension that has said "connect" for `guid` and shows `windows`;
    // its history knows the news page only.
    std::unique_ptr<LoopbackExtension> connectedExtension(const std::string& guid, const json& windows) {
        auto ext = std::make_unique<LoopbackExtension>(*communicator->webSocketServer->listeningPort());
        EXPECT_TRUE(ext->connected());
        ext->time = t0;
        ext->rules["getAllWindows"] = windowsReply(windows);
        ext->rules["getWindowEx"] = [this](const json&) {
            return std::optional<json>(json{{"reply", json::array({mailWindowJSON()})}});
        };
        // Window shots ask which tab shows; each window shows its first tab.
        ext->rules["activeTabForWindow"] = [](const json& call) {
            const std::int64_t window = call["args"].at(0).get<std::int64_t>();
            return std::optional<json>(json{{"reply", json::array({{{"tab", {{"id", window * 10 + 1}}}}})}});
        };
        ext->rules["getVisits"] = [](const json& call) {
            json visits = json::array();
            if (call["args"].value("url", "") == news)
                visits.push_back({{"visitTime", t0 - 60'000}, {"transition", "typed"}});
            return std::optional<json>(json{{"reply", json::array({visits})}});
        };
        const json args{{"userAgent",
                         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/120.0.0.0 Safari/537.36"},
                        {"sessionGuid", guid},
                        {"portName", "port-1"},
                        {"extensionId", "ext-1"},
                        {"version", "1.0.13"},
                        {"sessionStartedAt", t0}};
        auto answer = ext->call("connect", args);
        EXPECT_TRUE(answer && answer->value("type", "") == "reply")
            << (answer ? answer->dump() : "no answer");
        return ext;
    }

    json mailWindowJSON() const {
        return windowJSON(2, *mailBounds, std::nullopt, {tabJSON(21, 2, 0, true, mail, mailTitle)});
    }

    // One extension event at `ms`; it must be accepted.
    static void event(LoopbackExtension& ext, std::int64_t ms, const std::string& name,
                      const std::vector<json>& args) {
        ext.time = ms;
        auto answer = ext.call("app:listenerCalled", json{{"name", name}, {"args", json(args)}});
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(answer->value("reply", json()), json({{"ok", 1}})) << name << ": " << answer->dump();
    }

    // The four events of one page load in the tab.
    static void load(LoopbackExtension& ext, std::int64_t tab, std::int64_t windowId, const std::string& url,
                     const std::string& title, std::int64_t ms) {
        const json nav{
            {"tabId", tab}, {"frameId", 0}, {"parentFrameId", -1}, {"url", url}, {"timeStamp", ms}};
        json committed = nav;
        committed["transitionType"] = "link";
        committed["transitionQualifiers"] = json::array();
        event(ext, ms, "webNavigation.onBeforeNavigate", {nav});
        event(ext, ms + 5, "webNavigation.onCommitted", {committed});
        event(ext, ms + 20, "webNavigation.onDOMContentLoaded", {nav});
        event(ext, ms + 30, "tabs.onUpdated",
              {tab, {{"status", "complete"}}, tabJSON(tab, windowId, 0, true, url, title)});
    }

    // Each stored visit by its address (every address is visited once here).
    std::map<std::string, VisitRow> visits() {
        return pool->read([](sql::Database& db) {
            std::map<std::string, VisitRow> out;
            for (const auto& row : sql::Row::fetchAll(
                     db,
                     "select u.url, v.id, v.closeReason, v.endedAt, v.transition, v.tabId, "
                     "v.applicationWindowId from WebURLVisit v join WebURL u on u.id = v.webURLId")) {
                out[row.get<std::string>(0).value_or("")] = VisitRow{row.get<std::int64_t>(1).value_or(0),
                                                                     row.get<std::string>(2),
                                                                     row.get<std::string>(3),
                                                                     row.get<std::string>(4),
                                                                     row.get<std::int64_t>(5),
                                                                     row.get<std::int64_t>(6)};
            }
            return out;
        });
    }

    std::optional<std::string> reason(const std::string& url) {
        auto all = visits();
        auto it = all.find(url);
        return it == all.end() ? std::optional<std::string>("<no visit>") : it->second.closeReason;
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
    testsupport::ManualTimers helperTimers;
    QWidget newsWindow, mailWindow;
    std::optional<QRectF> newsBounds, mailBounds;
    // Window lists that show the mail window a pixel wider than the browser
    // says, as while the window manager still resizes it.
    int mailListingsToSkew = 0;
    std::unique_ptr<BrowserCommunicator> communicator;
};

TEST_F(BrowserSessionDisplayTest, RecordedSessionLeavesItsVisitsAndAReconnectReattachesThem) {
    const auto newsWinId = static_cast<std::int64_t>(newsWindow.winId());
    const auto mailWinId = static_cast<std::int64_t>(mailWindow.winId());

    // Connect: one window with two tabs; each tab gets its visit from the
    // browser's history.
    auto ext = connectedExtension("guid-session",
                                  json::array({windowJSON(1, *newsBounds, std::nullopt,
                                                          {tabJSON(11, 1, 0, true, news, newsTitle),
                                                           tabJSON(12, 1, 1, false, docs, "Docs")})}));
    // The visits wait for the history's answers, which come when they come.
    ASSERT_TRUE(spinUntil([&] {
        auto v = visits();
        return v.size() == 2 && v[news].applicationWindowId && v[news].transition && v[docs].transition;
    })) << visits().size();
    ASSERT_EQ(BrowserHandler::connectedHandlers().size(), 1u);
    auto first = visits();
    EXPECT_EQ(first[news].transition, "typed");
    EXPECT_EQ(first[news].closeReason, std::nullopt);
    EXPECT_EQ(first[news].applicationWindowId, newsWinId) << "detected on the real window list";
    EXPECT_EQ(first[docs].transition, "unknown") << "no history for it";

    // A second window opens; its first tab makes the app look the window up
    // and find it on screen before the tab is taken in.
    event(*ext, t0 + 1000, "windows.onCreated", {mailWindowJSON()});
    event(*ext, t0 + 1100, "tabs.onCreated", {tabJSON(21, 2, 0, true, mail, mailTitle)});
    EXPECT_EQ(ext->callsOf("getWindowEx"), 1u);
    // The news tab goes to a story; the docs tab is closed.
    load(*ext, 11, 1, story, newsTitle, t0 + 2000);
    event(*ext, t0 + 3000, "tabs.onRemoved", {12, {{"windowId", 1}, {"isWindowClosing", false}}});

    ASSERT_TRUE(spinUntil([&] {
        auto v = visits();
        return v.size() == 4 && reason(docs) == "close" && v[story].applicationWindowId &&
               v[mail].applicationWindowId;
    }));
    auto played = visits();
    EXPECT_EQ(played[news].closeReason, "replaced");
    EXPECT_EQ(played[news].endedAt, "2023-11-14 22:13:22.000") << "ended when the navigation began";
    EXPECT_EQ(played[docs].endedAt, "2023-11-14 22:13:23.000");
    EXPECT_EQ(played[story].closeReason, std::nullopt);
    EXPECT_EQ(played[story].tabId, 11);
    EXPECT_EQ(played[story].applicationWindowId, newsWinId);
    EXPECT_EQ(played[mail].closeReason, std::nullopt);
    EXPECT_EQ(played[mail].tabId, 21);
    EXPECT_EQ(played[mail].applicationWindowId, mailWinId) << "the new window was matched on screen";

    // The extension goes: the open visits end as lost, at one time.
    ext->socket.close();
    ASSERT_TRUE(spinUntil([&] { return reason(story) == "lost" && reason(mail) == "lost"; }));
    EXPECT_TRUE(spinUntil([] { return BrowserHandler::connectedHandlers().empty(); }));
    auto lost = visits();
    ASSERT_TRUE(lost[story].endedAt);
    EXPECT_EQ(lost[story].endedAt, lost[mail].endedAt);
    EXPECT_EQ(lost[news].closeReason, "replaced");
    EXPECT_EQ(lost[docs].closeReason, "close");

    // The same session comes back with the same windows: the lost visits are
    // open again on their tabs, and no visit is made up from history. The
    // mail window's listing lags, so the news window's tabs wait in the
    // state while its detection retries.
    mailListingsToSkew = 3;
    auto again = connectedExtension(
        "guid-session",
        json::array({windowJSON(1, *newsBounds, std::nullopt, {tabJSON(11, 1, 0, true, story, newsTitle)}),
                     mailWindowJSON()}));
    ASSERT_TRUE(spinUntil([&] { return !BrowserHandler::connectedHandlers().empty(); }));
    auto handler = BrowserHandler::connectedHandlers().at(0);
    ASSERT_TRUE(handler->windowState);
    auto reattached = visits();
    EXPECT_EQ(reattached.size(), 4u);
    for (const auto& url : {story, mail}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(reattached[url].id, played[url].id);
        EXPECT_EQ(reattached[url].closeReason, std::nullopt);
        EXPECT_EQ(reattached[url].endedAt, std::nullopt);
    }
    EXPECT_EQ(reattached[news].closeReason, "replaced");
    EXPECT_EQ(reattached[docs].closeReason, "close");
    EXPECT_EQ(again->callsOf("getVisits"), 0u);
    auto storyTab = handler->windowState->tabById(11);
    ASSERT_TRUE(storyTab && storyTab->currentVisit);
    EXPECT_EQ(storyTab->currentVisit->id, played[story].id);
    EXPECT_EQ(pool->read([](sql::Database& db) {
        return sql::fetchValue<std::int64_t>(db, "select count(*) from WebSession").value_or(-1);
    }),
              1);
}

}  // namespace

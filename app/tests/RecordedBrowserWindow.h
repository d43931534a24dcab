#pragma once

// Another program's X window (the browser stand-in) that a browser add-on
// on the recorder's WebSocket presents as its browser window with some
// tabs: the recorder matches it to the recorded X window and ties the tabs'
// visits to that window. The stand-in browser role comes with BrowserStandIn.h.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRectF>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "BrowserAddOn.h"
#include "BrowserStandIn.h"
#include "EventLoop.h"
#include "FakeRecorder.h"
#include "db/DBStorage.h"
#include "db/Window.h"
#include "monitor/ActivityQueries.h"
#include "monitor/SystemMonitor.h"
#include "sql/Row.h"

namespace fakerecorder {

class RecordedBrowserWindow {
public:
    using json = nlohmann::json;
    struct Tab {
        int id;
        bool active;
        std::string url, title;
    };

    // Before anything reads the desktop files: the stand-in's is written
    // here, under `desktopId`.
    explicit RecordedBrowserWindow(std::uint16_t addOnPort, const QString& desktopId = "other-program")
        : standIn(testsupport::BrowserStandIn::install(desktopId)), addOn(addOnPort) {}
    ~RecordedBrowserWindow() { standIn.quitAll(); }

    // Starts the other program and waits for its window's bounds once the
    // window manager has placed and shown it (listed before that, it sits at
    // the frame's first place, which the recorder never sees); fails the
    // running test without them.
    void open() {
        using namespace std::chrono_literals;
        const std::size_t before = standIn.launches().size();
        program.start(QCoreApplication::applicationFilePath(),
                      {"--gtest_also_run_disabled_tests", "--gtest_filter=BrowserStandIn.DISABLED_Run"});
        ASSERT_TRUE(testsupport::spinUntil([&] { return standIn.launches().size() == before + 1; },
                                           testsupport::hangGuard));
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                for (const auto& w : mnemix::copyWindowInfoList(platform::windowListOptionAll))
                    if (w.windowInfoDict.value(platform::WindowKey::ownerPID).toLongLong() ==
                            program.processId() &&
                        w.windowInfoDict.value(platform::WindowKey::isOnscreen).toBool())
                        bounds = platform::boundsFromDictionary(
                            w.windowInfoDict.value(platform::WindowKey::bounds));
                return bounds.has_value();
            },
            testsupport::hangGuard));
        testsupport::spin(2000);
    }

    // The add-on names that window by its bounds as browser window 1 with
    // `tabs` (the active one focused), until the recorder matched it and
    // app.db holds each tab's visit tied to the recorded window; then opens
    // app.db read-only as the app does at launch (it reads page addresses
    // there). Fails the running test otherwise.
    void present(const std::vector<Tab>& tabs, const std::string& session, const std::filesystem::path& root,
                 const std::string& output) {
        using namespace std::chrono_literals;
        ASSERT_TRUE(bounds);
        json tabList = json::array();
        json activeTab;
        for (std::size_t index = 0; index < tabs.size(); ++index) {
            const Tab& tab = tabs[index];
            tabList.push_back({{"id", tab.id},
                               {"windowId", 1},
                               {"index", index},
                               {"active", tab.active},
                               {"url", tab.url},
                               {"title", tab.title},
                               {"status", "complete"}});
            if (tab.active) activeTab = {{"tab", {{"id", tab.id}}}};
        }
        const json window{{"id", 1},
                          {"incognito", false},
                          {"focused", true},
                          {"left", static_cast<int>(bounds->x())},
                          {"top", static_cast<int>(bounds->y())},
                          {"width", static_cast<int>(bounds->width())},
                          {"height", static_cast<int>(bounds->height())},
                          {"tabs", tabList}};
        ASSERT_TRUE(addOn.connect()) << readAll(output);
        addOn.rules["getAllWindows"] = [window](const json&) {
            return std::optional<json>(json::array({json::array({window})}));
        };
        addOn.rules["getWindowEx"] = [window](const json&) {
            return std::optional<json>(json::array({window}));
        };
        addOn.rules["activeTabForWindow"] = [activeTab](const json&) {
            return std::optional<json>(json::array({activeTab}));
        };
        addOn.rules["getVisits"] = [](const json&) {
            return std::optional<json>(json::array({json::array()}));
        };
        const auto connected = addOn.call("connect", testsupport::BrowserAddOn::connectArgs(session));
        ASSERT_TRUE(connected && connected->value("type", "") == "reply")
            << (connected ? connected->dump() : "nothing");
        // Events wait for the window state, which follows the window's match.
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                if (addOn.event("windows.onFocusChanged", {1})) return true;
                testsupport::spin(500);
                return false;
            },
            testsupport::hangGuard))
            << readAll(output);
        const auto allStored = [&] {
            for (const Tab& tab : tabs)
                if (windowVisits(root, tab.url, tab.active) == 0) return false;
            return true;
        };
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                if (allStored()) return true;
                testsupport::spin(200);
                return false;
            },
            testsupport::hangGuard))
            << readAll(output);
        mnemix::SystemMonitor::shared().openRO(root / "app.db");
    }

    // Stored visits of `url` the recorder tied to a recorded window, with
    // that focus.
    static std::int64_t windowVisits(const std::filesystem::path& root, const std::string& url,
                                     bool focused) {
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return 0;
        return pool->read([&](mnemix::sql::Database& db) {
            return mnemix::sql::fetchValue<std::int64_t>(
                       db,
                       "SELECT count(*) FROM WebURLVisit v JOIN WebURL u ON v.webURLId = u.id "
                       "WHERE u.url = ? AND v.applicationWindowId IS NOT NULL AND coalesce(v.hasFocus, 0) = "
                       "?",
                       {url, focused ? 1 : 0})
                .value_or(0);
        });
    }

    testsupport::BrowserStandIn standIn;
    testsupport::BrowserAddOn addOn;
    QProcess program;
    std::optional<QRectF> bounds;
};

}  // namespace fakerecorder

#pragma once

// A real app.db (every migration) holding an editor window and a browser
// window with its tabs at one moment, written as the recorder writes them.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "common/Date.h"
#include "db/ApplicationWindowDB.h"
#include "db/DBStorage.h"
#include "db/HistorizedValue.h"
#include "db/ValueAtBoolStore.h"
#include "common/MediaTime.h"
#include "history/ActiveWindow.h"
#include "history/HistorizedActiveWindowState.h"
#include "sql/DatabasePool.h"

namespace detailstest {

using mnemix::Date;

inline const std::string browserId = "org.example.browser";

struct Window {
    std::int64_t id = 0;
    std::int64_t run = 1;
    std::int64_t number = 0;
    std::optional<std::int64_t> order = 0;
    std::optional<QRectF> bounds = QRectF(0, 0, 400, 300);
    bool isOnscreen = true;
    std::optional<std::string> document;
    bool focus = false;
    std::optional<::ValueAtBoolStore> focusHistory;
};

inline Window window(std::int64_t id, std::int64_t run, std::int64_t number, std::optional<std::int64_t> order) {
    Window w;
    w.id = id;
    w.run = run;
    w.number = number;
    w.order = order;
    return w;
}

// A focus history of (time, value) changes.
inline ::ValueAtBoolStore focusStore(const std::vector<std::pair<Date, bool>>& changes) {
    ::ValueAtBoolStore store;
    for (auto& [date, value] : changes) mnemix::append(store, mnemix::pts(date), value);
    return store;
}

struct Tab {
    std::string url;
    std::optional<std::string> title;
    std::optional<std::int64_t> applicationWindowId;
    std::optional<std::int64_t> index;
    std::optional<bool> hasFocus;
    std::optional<Date> endedAt;
};

class AppDatabase {
public:
    // The moment the rows describe, a whole second of now (so a timeline
    // showing recent frames shows it); windows live an hour around it.
    const Date at = Date::fromTimeIntervalSince1970(std::floor(Date::now().timeIntervalSince1970()));

    AppDatabase() {
        EXPECT_TRUE(dir.isValid());
        pool = mnemix::DBStorage::open(dir.filePath("app.db").toStdString(), false);
        mnemix::browser::setActivityPool(pool);
        mnemix::WebURL::resetCacheForTesting();
        mnemix::ActiveWindow::setSupportedBrowserIds([] { return std::vector<std::string>{browserId}; });
    }
    ~AppDatabase() {
        mnemix::WebURL::resetCacheForTesting();
        mnemix::browser::setActivityPool(nullptr);
    }

    void execute(const std::string& sql, const mnemix::sql::StatementArguments& args = {}) {
        pool->write([&](mnemix::sql::Database& db) { db.execute(sql, args); });
    }

    void addApp(std::int64_t app, const std::string& bundleIdentifier, const std::string& name) {
        execute("insert into Application (id, localizedName, bundleIdentifier) values (?, ?, ?)",
                {app, name, bundleIdentifier});
        execute("insert into ApplicationRun (id, applicationId, processIdentifier) values (?, ?, ?)",
                {app, app, 100 + app});
    }

    void addWindow(const Window& w) {
        execute(
            "insert into ApplicationWindow (id, applicationRunId, number, firstSeenAt, lastSeenAt, "
            "historyUpdatedAt, isOnscreen, `order`, bounds, document, focus, focusHistory) values (?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?)",
            {w.id, w.run, w.number, at.addingTimeInterval(-3600), at.addingTimeInterval(3600),
             at.addingTimeInterval(3600), w.isOnscreen, w.order,
             w.bounds ? mnemix::sql::DatabaseValue(mnemix::boundsJSON(*w.bounds)) : mnemix::sql::DatabaseValue(),
             w.document, w.focus,
             w.focusHistory ? mnemix::databaseValue(*w.focusHistory) : mnemix::sql::DatabaseValue()});
    }

    // The window order from some seconds before the moment on: the ids
    // front first.
    void setWindowOrder(const std::vector<std::int64_t>& ids, double secondsBefore = 60) {
        pool->write([&](mnemix::sql::Database& db) {
            mnemix::HistorizedValue<std::vector<std::int64_t>>("ApplicationWindow_windowOrder", "0", ids,
                                                                at.addingTimeInterval(-secondsBefore))
                .insert(db);
        });
    }

    void addTab(const Tab& t) {
        pool->write([&](mnemix::sql::Database& db) {
            const mnemix::WebURL url = mnemix::WebURL::findOrCreate(db, t.url);
            auto visit = mnemix::WebURLVisit::make(
                std::nullopt, at.addingTimeInterval(-120), 1, nextTab++, url.id.value_or(0), std::nullopt, "link",
                std::nullopt, std::nullopt, std::nullopt, t.endedAt, std::nullopt, t.title, 1,
                t.applicationWindowId, t.index, t.hasFocus, at.addingTimeInterval(-120));
            visit->insert(db);
        });
    }

    // A supported browser's window 2 behind an editor window 1 with a
    // document, both on screen; the browser shows three tabs, the second
    // focused.
    void fillTypicalMoment() {
        addApp(1, "org.example.editor", "Editor");
        addApp(2, browserId, "Browser");
        Window editor = window(1, 1, 11, 0);
        editor.bounds = QRectF(0, 0, 800, 500);
        editor.document = "file:///home/user/notes.txt";
        editor.focus = true;
        editor.focusHistory = focusStore({{at.addingTimeInterval(-600), true}});
        addWindow(editor);
        Window browser = window(2, 2, 22, 1);
        browser.bounds = QRectF(300, 200, 900, 600);
        addWindow(browser);
        setWindowOrder({1, 2});
        addTab({"https://example.org/docs", "Docs", 2, 2, false, std::nullopt});
        addTab({"https://example.org/news", "News of the day", 2, 0, true, std::nullopt});
        addTab({"https://example.org/untitled", std::nullopt, 2, std::nullopt, false, std::nullopt});
    }

    QTemporaryDir dir;
    std::shared_ptr<mnemix::sql::DatabasePool> pool;
    std::int64_t nextTab = 100;
};

}  // namespace detailstest

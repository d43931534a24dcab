#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/MediaTime.h"
#include "db/Application.h"
#include "db/ApplicationWindowDB.h"
#include "db/AttributeSets.h"
#include "db/HistorizedValue.h"
#include "db/MainMigrations.h"
#include "db/ValueAtBoolStore.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"

namespace fixture {

using mnemix::Date;

// One ApplicationWindow row as the window tracker writes it.
struct WindowRow {
    std::int64_t id = 0;
    std::int64_t run = 1;
    std::int64_t number = 0;
    Date firstSeenAt;
    Date lastSeenAt;
    std::optional<std::int64_t> order = 0;
    std::string name;
    std::optional<QRectF> bounds = QRectF(0, 0, 0, 0);
    bool isOnscreen = true;
    std::optional<std::string> document;
    std::optional<std::int64_t> state;
    std::optional<QUuid> metaSpaceId;
    std::optional<mnemix::Data> historyBlob;
    bool focus = false;
    std::optional<::ValueAtBoolStore> focusHistory;
    std::optional<std::int64_t> groupId;
    std::optional<std::string> groupMsg;
};

inline WindowRow windowRow(std::int64_t id, std::int64_t run, std::int64_t number, Date firstSeenAt,
                           Date lastSeenAt) {
    WindowRow w;
    w.id = id;
    w.run = run;
    w.number = number;
    w.firstSeenAt = firstSeenAt;
    w.lastSeenAt = lastSeenAt;
    return w;
}

inline mnemix::sql::DatabaseValue uuidBlob(const std::optional<QUuid>& uuid) {
    if (!uuid) return {};
    const QByteArray bytes = uuid->toRfc4122();
    return mnemix::sql::DatabaseValue::blob(mnemix::Data(bytes.begin(), bytes.end()));
}

// A fresh app.db with the application, historised-value and window tables
// and the ActiveWindows view, made as the migrations make them.
class AppDatabase {
public:
    AppDatabase() {
        EXPECT_TRUE(dir_.isValid());
        mnemix::sql::Configuration c;
        c.acceptsDoubleQuotedStringLiterals = true;
        pool = mnemix::sql::DatabasePool::open(QDir(dir_.path()).filePath("app.db").toStdString(), c);
        mnemix::MainMigrations base;
        mnemix::db::registerApplicationMigrations(base);
        mnemix::registerHistorizedValueMigrations(base);
        base.migrator().migrate(*pool);
        mnemix::sql::DatabaseMigrator windows;
        for (auto& [identifier, body] : mnemix::ApplicationWindowDB::migrations())
            windows.registerMigration(identifier, body);
        windows.migrate(*pool);
    }

    void execute(const std::string& sql, const mnemix::sql::StatementArguments& args = {}) {
        pool->write([&](mnemix::sql::Database& db) { db.execute(sql, args); });
    }

    void addApp(std::int64_t app, const std::string& bundleIdentifier, const std::string& localizedName) {
        execute("insert into Application (id, localizedName, bundleIdentifier) values (?, ?, ?)",
                {app, localizedName, bundleIdentifier});
    }
    void addRun(std::int64_t run, std::int64_t app) {
        execute("insert into ApplicationRun (id, applicationId, processIdentifier) values (?, ?, ?)",
                {run, app, 100 + run});
    }

    void addWindow(const WindowRow& w) {
        execute(
            "insert into ApplicationWindow (id, applicationRunId, number, firstSeenAt, lastSeenAt, "
            "historyUpdatedAt, isOnscreen, `order`, name, bounds, document, state, metaSpaceId, historyBlob, "
            "focus, focusHistory, groupId, groupMsg) values (:id, :run, :number, :first, :last, :last, "
            ":onscreen, :order, :name, :bounds, :document, :state, :space, :blob, :focus, :focusHistory, "
            ":groupId, :groupMsg)",
            mnemix::sql::StatementArguments::named(
                {{"id", w.id},
                 {"run", w.run},
                 {"number", w.number},
                 {"first", w.firstSeenAt},
                 {"last", w.lastSeenAt},
                 {"onscreen", w.isOnscreen},
                 {"order", w.order},
                 {"name", w.name},
                 {"bounds", w.bounds ? mnemix::sql::DatabaseValue(mnemix::boundsJSON(*w.bounds))
                                     : mnemix::sql::DatabaseValue()},
                 {"document", w.document},
                 {"state", w.state},
                 {"space", uuidBlob(w.metaSpaceId)},
                 {"blob", w.historyBlob},
                 {"focus", w.focus},
                 {"focusHistory",
                  w.focusHistory ? mnemix::databaseValue(*w.focusHistory) : mnemix::sql::DatabaseValue()},
                 {"groupId", w.groupId},
                 {"groupMsg", w.groupMsg}}));
    }

    // A window-order entry: the ids front to back.
    void addWindowOrder(Date at, const std::vector<std::int64_t>& ids) {
        pool->write([&](mnemix::sql::Database& db) {
            mnemix::HistorizedValue<std::vector<std::int64_t>>("ApplicationWindow_windowOrder", "0", ids, at)
                .insert(db);
        });
    }

    template <class F>
    auto read(F&& f) {
        return pool->read(std::forward<F>(f));
    }

    std::shared_ptr<mnemix::sql::DatabasePool> pool;

private:
    QTemporaryDir dir_;
};

// A focus history of (time, value) changes, times as dates.
inline ::ValueAtBoolStore focusStore(const std::vector<std::pair<Date, bool>>& changes) {
    ::ValueAtBoolStore store;
    for (auto& [date, value] : changes) mnemix::append(store, mnemix::pts(date), value);
    return store;
}

}  // namespace fixture

#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>

#include "common/Date.h"
#include "db/Application.h"
#include "db/ApplicationWindowDB.h"
#include "db/HistorizedValue.h"
#include "db/MainMigrations.h"
#include "platform/x11/WindowList.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"
#include "sql/DateCodec.h"

namespace windowtest {

using mnemix::Date;

// 2021-03-01 10:00:00 UTC plus `seconds`.
inline Date at(double seconds) {
    return Date::fromTimeIntervalSince1970(1614592800.0 + seconds);
}

inline platform::WindowInfoDict entry(std::uint32_t number, std::optional<QString> name, QRectF bounds,
                                      std::optional<bool> onscreen = true, std::int32_t pid = 100) {
    platform::WindowInfoDict d;
    d[platform::WindowKey::number] = QVariant::fromValue<quint32>(number);
    if (name) d[platform::WindowKey::name] = *name;
    d[platform::WindowKey::bounds] = platform::boundsDictionary(bounds);
    if (onscreen) d[platform::WindowKey::isOnscreen] = *onscreen;
    d[platform::WindowKey::ownerPID] = QVariant::fromValue<qint32>(pid);
    return d;
}

// A pool on a fresh file with the tables the window records join: the
// application steps and the historised values.
class WindowDatabase {
public:
    WindowDatabase() {
        EXPECT_TRUE(dir_.isValid());
        mnemix::sql::Configuration c;
        c.acceptsDoubleQuotedStringLiterals = true;
        pool = mnemix::sql::DatabasePool::open(QDir(dir_.path()).filePath("app.db").toStdString(), c);
        mnemix::MainMigrations base;
        mnemix::db::registerApplicationMigrations(base);
        mnemix::registerHistorizedValueMigrations(base);
        base.migrator().migrate(*pool);
    }

    // Runs the window steps whose index (0-based) is below `end`.
    void migrateWindows(std::size_t end = 16) {
        mnemix::sql::DatabaseMigrator migrator;
        auto steps = mnemix::ApplicationWindowDB::migrations();
        for (std::size_t i = 0; i < end && i < steps.size(); ++i)
            migrator.registerMigration(steps[i].first, steps[i].second);
        migrator.migrate(*pool);
    }

    void execute(const std::string& sql, const mnemix::sql::StatementArguments& args = {}) {
        pool->write([&](mnemix::sql::Database& db) { db.execute(sql, args); });
    }

    // Application `app` and run `run` of process `pid`.
    void addRun(std::int64_t run, std::int64_t app, std::int32_t pid = 100) {
        execute("insert or ignore into Application (id, localizedName, bundleIdentifier) values (?, ?, ?)",
                {app, "App" + std::to_string(app), "org.example.app" + std::to_string(app)});
        execute(
            "insert into ApplicationRun (id, applicationId, processIdentifier, launchedAt) values (?, ?, ?, "
            "?)",
            {run, app, pid, at(-3600)});
    }

    std::shared_ptr<mnemix::sql::DatabasePool> pool;

private:
    QTemporaryDir dir_;
};

}  // namespace windowtest

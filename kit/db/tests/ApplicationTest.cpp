#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/Application.h"
#include "db/DBStorage.h"
#include "platform/RunningApplication.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace mnemix::db;

namespace {

platform::RunningApplication running(const char* bundleId, const char* bundlePath,
                                     std::optional<std::int64_t> launchMs, pid_t pid = 100) {
    platform::RunningApplication app;
    app.processIdentifier = pid;
    if (bundleId) app.bundleIdentifier = bundleId;
    if (bundlePath) app.bundleURL = bundlePath;
    app.localizedName = "Editor";
    app.executableURL = std::string(bundlePath ? bundlePath : "/usr/bin") + "/editor";
    app.launchDateMs = launchMs;
    return app;
}

constexpr std::int64_t t0 = 1'700'000'000'070;  // ms since 1970, not a whole second

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
    }

    template <class F>
    auto write(F&& fn) {
        return pool->write(std::forward<F>(fn));
    }
    int count(const std::string& sql) {
        return pool->read([&](sql::Database& db) { return sql::fetchValue<int>(db, sql).value_or(-1); });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
};

}  // namespace

TEST_F(ApplicationTest, FindOrCreateScenarios) {
    struct Case {
        const char* name;
        std::vector<platform::RunningApplication> launches;
        int applications;
        int runs;
    };
    const std::vector<Case> cases = {
        {"same bundle and path launched twice",
         {running("org.ex.editor", "/opt/editor", t0),
          running("org.ex.editor", "/opt/editor", t0 + 60'000, 101)},
         1,
         2},
        {"same bundle at two paths",
         {running("org.ex.editor", "/opt/editor", t0), running("org.ex.editor", "/home/u/editor", t0)},
         2,
         2},
        {"no launch date twice",
         {running("org.ex.editor", "/opt/editor", std::nullopt),
          running("org.ex.editor", "/opt/editor", std::nullopt)},
         1,
         1},
        {"two processes without launch date share one run",
         {running("org.ex.editor", "/opt/editor", std::nullopt, 100),
          running("org.ex.editor", "/opt/editor", std::nullopt, 200)},
         1,
         1},
        {"the same launch seen again", {running("a", "/a", t0), running("a", "/a", t0)}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write([](sql::Database& db) { db.execute("DELETE FROM Application"); });
        std::vector<ApplicationRun> runs;
        for (const auto& launch : c.launches)
            runs.push_back(
                write([&](sql::Database& db) { return ApplicationRun::findOrCreate(db, launch); }));
        EXPECT_EQ(count("SELECT count(*) FROM Application"), c.applications);
        EXPECT_EQ(count("SELECT count(*) FROM ApplicationRun"), c.runs);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            ASSERT_TRUE(runs[i].id && runs[i].app && runs[i].app->id);
            EXPECT_EQ(runs[i].applicationID, *runs[i].app->id);
            EXPECT_EQ(runs[i].launchedAt, launchDateOrBootTime(c.launches[i]));
        }
    }
}

TEST_F(ApplicationTest, LaunchTimeIsStoredToTheMillisecondAndBootTimeInWholeSeconds) {
    write([](sql::Database& db) {
        ApplicationRun::findOrCreate(db, running("a", "/a", t0));
        ApplicationRun::findOrCreate(db, running("b", "/b", std::nullopt));
    });
    auto texts = pool->read([](sql::Database& db) {
        return sql::fetchValues<std::string>(db, "SELECT launchedAt FROM ApplicationRun ORDER BY id");
    });
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "2023-11-14 22:13:20.070");
    EXPECT_EQ(texts[1], sql::databaseDateString(bootTime()));
    EXPECT_EQ(texts[1].substr(19), ".000");
    EXPECT_EQ(bootTime().timeIntervalSince1970(), static_cast<double>(*platform::bootTimeSince1970()));
}

TEST_F(ApplicationTest, MissingBundleInformationStoresNothing) {
    for (auto app : {running(nullptr, "/a", t0), running("a", nullptr, t0), running("", "/a", t0)}) {
        try {
            write([&](sql::Database& db) { ApplicationRun::findOrCreate(db, app); });
            ADD_FAILURE() << "no error";
        } catch (const DBStorageError& e) {
            EXPECT_EQ(e, DBStorageError(DBStorageError::Code::appBundleInfoIncomplete));
        }
    }
    EXPECT_EQ(count("SELECT count(*) FROM Application"), 0);
}

TEST(ApplicationRecord, WhatTheRunningApplicationDoesNotTellIsUnknown) {
    platform::RunningApplication app;
    app.bundleIdentifier = "org.ex.a";
    Application a(app);
    EXPECT_FALSE(a.id);
    EXPECT_EQ(a.bundleIdentifier, "org.ex.a");
    EXPECT_EQ(a.localizedName, "unknown");
    EXPECT_EQ(a.bundleURL, "unknown");
    EXPECT_EQ(a.executableURL, "unknown");
}

TEST_F(ApplicationTest, NewRunGetsActiveThenHiddenStatesNotSeenStarting) {
    auto app = running("a", "/a", t0);
    app.isActive = true;
    app.isHidden = true;
    auto run = write([&](sql::Database& db) { return ApplicationRun::findOrCreate(db, app); });
    EXPECT_TRUE(run.activeState && run.hiddenState);
    auto rows = pool->read([](sql::Database& db) {
        return ApplicationState::fetchAll(db, "SELECT * FROM ApplicationState ORDER BY id");
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, "active");
    EXPECT_EQ(rows[1].state, "hidden");
    for (auto& r : rows) {
        EXPECT_EQ(r.didStart, false);
        EXPECT_FALSE(r.endedAt);
        EXPECT_FALSE(r.didEnd);
        EXPECT_EQ(r.applicationRunId, *run.id);
        EXPECT_TRUE(r.createdAt);
    }
}

TEST_F(ApplicationTest, StateTransitions) {
    using Code = DBStorageError::Code;
    using Step = std::function<void(ApplicationRun&, sql::Database&)>;
    struct Case {
        const char* name;
        std::vector<Step> before;
        Step step;
        std::optional<Code> error;
    };
    const Step startActive = [](ApplicationRun& r, sql::Database& db) { r.startActive(db, true); };
    const Step startHidden = [](ApplicationRun& r, sql::Database& db) { r.startHidden(db, true); };
    const Step endActive = [](ApplicationRun& r, sql::Database& db) { r.endActive(db, true); };
    const Step endHidden = [](ApplicationRun& r, sql::Database& db) { r.endHidden(db, true); };
    const std::vector<Case> cases = {
        {"activate twice", {startActive}, startActive, Code::activatingActiveApp},
        {"hide twice", {startHidden}, startHidden, Code::hidingHiddenApp},
        {"end active without one", {}, endActive, Code::stateInconsistent},
        {"end hidden while only active", {startActive}, endHidden, Code::stateInconsistent},
        {"active again after its end", {startActive, endActive}, startActive, std::nullopt},
        {"hidden and active together", {startActive}, startHidden, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write([](sql::Database& db) { db.execute("DELETE FROM Application"); });
        auto run =
            write([](sql::Database& db) { return ApplicationRun::findOrCreate(db, running("a", "/a", t0)); });
        write([&](sql::Database& db) {
            for (auto& s : c.before) s(run, db);
        });
        const int rowsBefore = count("SELECT count(*) FROM ApplicationState");
        try {
            write([&](sql::Database& db) { c.step(run, db); });
            EXPECT_FALSE(c.error);
        } catch (const DBStorageError& e) {
            ASSERT_TRUE(c.error);
            EXPECT_EQ(e.code(), *c.error);
            EXPECT_EQ(count("SELECT count(*) FROM ApplicationState"), rowsBefore);
        }
    }
}

TEST_F(ApplicationTest, EndingStoresTheEndAndReleasesTheState) {
    auto run =
        write([](sql::Database& db) { return ApplicationRun::findOrCreate(db, running("a", "/a", t0)); });
    write([&](sql::Database& db) {
        run.startActive(db, true);
        run.endActive(db, false);
    });
    EXPECT_FALSE(run.activeState);
    auto rows = pool->read([](sql::Database& db) { return ApplicationState::fetchAll(db); });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].didStart, true);
    EXPECT_EQ(rows[0].didEnd, false);
    ASSERT_TRUE(rows[0].endedAt);
    EXPECT_GE(*rows[0].endedAt, rows[0].startedAt);
}

TEST_F(ApplicationTest, ARunSeenAgainIsReopenedWithoutItsStates) {
    auto app = running("a", "/a", t0);
    app.isActive = true;
    auto first = write([&](sql::Database& db) { return ApplicationRun::findOrCreate(db, app); });
    write([&](sql::Database& db) {
        db.execute("UPDATE ApplicationRun SET terminatedAt = ?, reveivedDidTerminate = 1",
                   {Date::fromTimeIntervalSince1970(1'700'000'100)});
    });

    auto again = write([&](sql::Database& db) { return ApplicationRun::findOrCreate(db, app); });
    EXPECT_EQ(again.id, first.id);
    EXPECT_TRUE(again.app);
    EXPECT_FALSE(again.activeState);
    EXPECT_EQ(count("SELECT count(*) FROM ApplicationRun WHERE terminatedAt IS NULL AND reveivedDidTerminate "
                    "IS NULL"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM ApplicationState"), 1);  // the first sighting's state only
    try {
        write([&](sql::Database& db) { again.endActive(db, true); });
        ADD_FAILURE() << "no error";
    } catch (const DBStorageError& e) {
        EXPECT_EQ(e.code(), DBStorageError::Code::stateInconsistent);
    }
}

TEST_F(ApplicationTest, DeletingAnApplicationDeletesItsRunsAndStates) {
    auto app = running("a", "/a", t0);
    app.isActive = true;
    write([&](sql::Database& db) { ApplicationRun::findOrCreate(db, app); });
    ASSERT_EQ(count("SELECT count(*) FROM ApplicationState"), 1);
    write([](sql::Database& db) { db.execute("DELETE FROM Application"); });
    EXPECT_EQ(count("SELECT count(*) FROM ApplicationRun"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM ApplicationState"), 0);
}

TEST_F(ApplicationTest, ActiveApplicationListsEndedActiveStretchesWithTheirLength) {
    auto run =
        write([](sql::Database& db) { return ApplicationRun::findOrCreate(db, running("a", "/a", t0)); });
    const Date start = Date::fromTimeIntervalSince1970(1'700'000'000.25);
    write([&](sql::Database& db) {
        ApplicationState closed(*run.id, "active", start, true);
        closed.endedAt = start.addingTimeInterval(90);
        closed.insert(db);
        ApplicationState open(*run.id, "active", start, true);
        open.insert(db);
        ApplicationState hidden(*run.id, "hidden", start, true);
        hidden.endedAt = start.addingTimeInterval(30);
        hidden.insert(db);
    });
    auto rows = pool->read(
        [](sql::Database& db) { return sql::Row::fetchAll(db, "SELECT * FROM ActiveApplication"); });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0].require<double>("duration"), 90.0, 1e-3);
    EXPECT_EQ(rows[0].require<std::string>("bundleIdentifier"), "a");
}

TEST_F(ApplicationTest, BrowsersAtDate) {
    auto run = [&](const char* bundle, const char* launched, std::optional<const char*> terminated) {
        write([&](sql::Database& db) {
            auto r = ApplicationRun::findOrCreate(db, running(bundle, "/x", std::nullopt));
            r.launchedAt = *sql::dateFromDatabaseString(launched);
            if (terminated) r.terminatedAt = sql::dateFromDatabaseString(*terminated);
            r.update(db);
            r.startActive(db, true);
        });
    };
    run("firefox", "2024-05-01 08:00:00.000", "2024-05-03 23:59:59.000");
    run("chromium", "2024-05-02 10:00:00.000", std::nullopt);  // still running: never matches
    run("editor", "2024-05-01 08:00:00.000", "2024-05-03 10:00:00.000");

    const Date day = *sql::dateFromDatabaseString("2024-05-03 12:00:00");
    struct Case {
        std::vector<std::string> bundles;
        Date date;
        std::size_t states;
    };
    const std::vector<Case> cases = {
        {{"firefox", "chromium"}, day, 1},
        {{"firefox", "editor"}, day, 2},  // the end's day counts, whatever its hour
        {{"firefox"}, *sql::dateFromDatabaseString("2024-05-04"), 0},
        {{"firefox"}, *sql::dateFromDatabaseString("2024-05-01 00:00:01"), 1},
        {{}, day, 0},
    };
    for (const auto& c : cases) {
        auto states = pool->read(
            [&](sql::Database& db) { return ApplicationState::getBrowsersAtDate(db, c.bundles, c.date); });
        EXPECT_EQ(states.size(), c.states) << c.bundles.size() << " bundles";
    }
}

TEST(ApplicationMigrations, App7StillCreatesLocationVisitWhenVisitedLocationHasAnId) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("app.db").toStdString();
    {
        auto pool = DBStorage::open(file, false);
        ASSERT_TRUE(pool);
        // A file where only the column of App7 is there.
        pool->write([](sql::Database& db) {
            db.execute("DROP TABLE LocationVisit");
            db.execute("DELETE FROM pilvar_migrations WHERE identifier = 'App7'");
        });
    }
    testing::internal::CaptureStdout();
    auto pool = DBStorage::open(file, false);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(pool);
    EXPECT_NE(out.find("duplicate column name: id"), std::string::npos) << out;
    pool->read([](sql::Database& db) {
        EXPECT_TRUE(db.tableExists("LocationVisit"));
        auto columns = db.columns("LocationVisit");
        ASSERT_EQ(columns.size(), 4u);
        EXPECT_EQ(columns[1].name, "from");
        EXPECT_EQ(columns[2].name, "to");
        EXPECT_EQ(
            sql::fetchValue<int>(db, "SELECT count(*) FROM pilvar_migrations WHERE identifier = 'App7'"), 1);
        auto visited = db.columns("VisitedLocation");
        ASSERT_EQ(visited.size(), 14u);
        EXPECT_EQ(visited.back().name, "id");
        EXPECT_EQ(sql::fetchValue<int>(db, "SELECT count(*) FROM ApplicationMonitorHeartbeat WHERE id = 1"),
                  1);
        EXPECT_EQ(db.columns("DataMigration")[1].defaultValueSQL, "'false'");
    });
}

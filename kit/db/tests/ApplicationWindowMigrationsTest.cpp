#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "WindowTestSupport.h"
#include "db/ApplicationWindowDB.h"
#include "db/AttributeSets.h"
#include "sql/DatabaseError.h"
#include "sql/Row.h"

using namespace mnemix;
using windowtest::at;

namespace {

std::string dateText(Date d) {
    return sql::databaseDateString(d);
}

class WindowMigrationTest : public ::testing::Test {
protected:
    void addWindow(std::int64_t run, std::int64_t number, Date first, Date last,
                   const char* createdAt = nullptr, std::optional<std::int64_t> id = std::nullopt) {
        store.execute(
            "insert into ApplicationWindow (id, applicationRunId, number, firstSeenAt, lastSeenAt, "
            "createdAt) "
            "values (?, ?, ?, ?, ?, coalesce(?, CURRENT_TIMESTAMP))",
            {id, run, number, first, last, createdAt});
    }
    std::int64_t windowId(std::int64_t run, std::int64_t number) {
        return store.pool->read([&](sql::Database& db) {
            return *sql::fetchValue<std::int64_t>(
                db, "select id from ApplicationWindow where applicationRunId = ? and number = ?",
                {run, number});
        });
    }
    void historize(const std::string& field, const std::string& value, Date date, sql::DatabaseValue data) {
        store.execute("insert into HistorizedValue (key, value, timestamp, data) values (?, ?, ?, ?)",
                      {"ApplicationWindow_" + field, value, date, data});
    }
    sql::Row row(std::int64_t id, const std::string& columns) {
        return store.pool->read([&](sql::Database& db) {
            return *sql::Row::fetchOne(db, "select " + columns + " from ApplicationWindow where id = ?",
                                       {id});
        });
    }
    std::vector<std::string> messagesStartingWith(const testsupport::LogCapture& log,
                                                  const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& m : log.messages())
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        return out;
    }

    windowtest::WindowDatabase store;
};

TEST_F(WindowMigrationTest, EmptyTablePassesEveryStep) {
    testsupport::LogCapture log;
    ::testing::internal::CaptureStdout();
    store.migrateWindows();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "done\n");
    EXPECT_EQ(messagesStartingWith(log, "migrateHistory"),
              (std::vector<std::string>{
                  "migrateHistory: start", "migrateHistory: loadHist ApplicationWindow_name 0",
                  "migrateHistory: loadHist ApplicationWindow_bounds 0",
                  "migrateHistory: loadHist ApplicationWindow_isOnscreen 0",
                  "migrateHistory: loadHist ApplicationWindow_windowOrder 0", "migrateHistory: done"}));
    EXPECT_TRUE(messagesStartingWith(log, "connectToGroup").empty());

    store.pool->read([&](sql::Database& db) {
        std::vector<std::string> names;
        for (auto& c : db.columns("ApplicationWindow")) names.push_back(c.name + " " + c.type);
        EXPECT_EQ(names, (std::vector<std::string>{"id INTEGER",
                                                   "applicationRunId INTEGER",
                                                   "number INTEGER",
                                                   "firstSeenAt DATETIME",
                                                   "lastSeenAt DATETIME",
                                                   "createdAt DATETIME",
                                                   "isOnscreen BOOLEAN",
                                                   "order INTEGER",
                                                   "name TEXT",
                                                   "document TEXT",
                                                   "bounds TEXT",
                                                   "history BLOB",
                                                   "historyUpdatedAt DATETIME",
                                                   "state INTEGER",
                                                   "historyBlob BLOB",
                                                   "metaSpaceId BLOB",
                                                   "focusHistory BLOB",
                                                   "focus BOOLEAN",
                                                   "groupId INTEGER",
                                                   "groupMsg TEXT"}));
        const auto indices =
            sql::fetchValues<std::string>(db,
                                          "select name from sqlite_master where type = 'index' and tbl_name "
                                          "= 'ApplicationWindow' order by name");
        EXPECT_EQ(indices, (std::vector<std::string>{"dateRange", "idx_applicationRunId"}));
        EXPECT_TRUE(db.tableExists("ApplicationWindowBackupApplicationWindow2"));
        EXPECT_FALSE(db.tableExists("ApplicationWindowUnique"));
        // SQLite keeps the text but upper-cases the leading "create view".
        EXPECT_EQ(
            sql::fetchValue<std::string>(db, "select sql from sqlite_master where name = 'ActiveWindows'"),
            "CREATE VIEW ActiveWindows AS\nselect\n    ApplicationWindow.*,\n    ApplicationRun.*,\n    "
            "Application.*\nfrom\n    ApplicationWindow\n        JOIN ApplicationRun on "
            "(ApplicationWindow.applicationRunId = ApplicationRun.id)\n        JOIN Application on "
            "(ApplicationRun.applicationId = Application.id)");
    });
}

// An old file: duplicate rows of one (number, run), histories only as
// historised values, a damaged JSON history, a chain of windows of one
// application and a window whose run is gone.
TEST_F(WindowMigrationTest, OldSchemaIsMergedConvertedAndRegrouped) {
    for (std::int64_t i = 1; i <= 4; ++i) store.addRun(i, i);
    store.migrateWindows(2);
    addWindow(2, 5, at(0), at(10), "2021-01-01 00:00:05");
    addWindow(2, 5, at(-5), at(5), "2021-01-01 00:00:01");
    addWindow(3, 5, at(0), at(1));
    for (int n : {10, 11, 12}) addWindow(1, n, at(0), at(0));  // A, B, C
    for (int n : {20, 21}) addWindow(4, n, at(0), at(0));      // D, E
    addWindow(99, 30, at(0), at(0));                           // F: no run

    ::testing::internal::CaptureStdout();
    store.migrateWindows(6);
    store.pool->read([&](sql::Database& db) {
        EXPECT_EQ(sql::fetchValue<std::int64_t>(
                      db, "select count(*) from ApplicationWindowBackupApplicationWindow2"),
                  9);
        EXPECT_EQ(sql::fetchValue<std::int64_t>(db, "select count(*) from ApplicationWindow"), 8);
        EXPECT_EQ(
            sql::fetchValue<std::int64_t>(db, "select count(*) from ApplicationWindow where number = 5"), 2);
    });
    const auto merged =
        row(windowId(2, 5), "createdAt, firstSeenAt, lastSeenAt, isOnscreen, `order`, name, bounds");
    EXPECT_EQ(merged.require<std::string>(0), "2021-01-01 00:00:01");
    EXPECT_EQ(merged.require<std::string>(1), dateText(at(-5)));
    EXPECT_EQ(merged.require<std::string>(2), dateText(at(10)));
    EXPECT_EQ(merged.require<std::int64_t>(3), 0);  // the isOnscreen update finds no NULL
    EXPECT_EQ(merged.require<std::int64_t>(4), -1);
    EXPECT_EQ(merged.require<std::string>(5), "");
    EXPECT_EQ(merged.require<std::string>(6), "[[0,0],[0,0]]");

    const std::int64_t a = windowId(1, 10), b = windowId(1, 11), c = windowId(1, 12);
    const std::int64_t d = windowId(4, 20), e = windowId(4, 21), f = windowId(99, 30);
    const char* frame = "[[0,0],[100,100]]";
    // A 0..100 s, B 200..300 s, C 400..500 s: each ends before the next starts.
    for (auto [id, start] : {std::pair{a, 0.0}, {b, 200.0}, {c, 400.0}}) {
        historize("name", std::to_string(id), at(start), "Doc");
        historize("name", std::to_string(id), at(start + 100), "Doc");
        historize("bounds", std::to_string(id), at(start), frame);
    }
    historize("name", std::to_string(d), at(0), "D");
    historize("name", std::to_string(e), at(0), "E");
    historize("name", std::to_string(e), at(10), "E2");
    store.migrateWindows(9);
    (void)::testing::internal::GetCapturedStdout();
    store.execute("update ApplicationWindow set history = '{not json' where id = ?", {d});

    testsupport::LogCapture log;
    ::testing::internal::CaptureStdout();
    store.migrateWindows();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("parse error"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 5), "done\n");

    auto blobOf = [&](std::int64_t id) { return row(id, "historyBlob").get<Data>(0); };
    EXPECT_FALSE(blobOf(d));
    ASSERT_TRUE(blobOf(e));
    const auto eHist = history::decodeWindowAttributes(*blobOf(e));
    ASSERT_EQ(eHist.name.values.size(), 2u);
    EXPECT_EQ(eHist.name.values[1].value, "E2");
    for (auto id : {a, b, c}) {
        ASSERT_TRUE(blobOf(id));
        const auto h = history::decodeWindowAttributes(*blobOf(id));
        EXPECT_EQ(h.name.values.size(), 1u);  // the repeat is refused
        EXPECT_EQ(h.bounds.values.size(), 1u);
    }

    EXPECT_EQ(row(a, "groupId").get<std::int64_t>(0), std::nullopt);
    EXPECT_EQ(row(b, "groupId").get<std::int64_t>(0), a);
    EXPECT_EQ(row(c, "groupId").get<std::int64_t>(0), a);
    EXPECT_EQ(row(b, "groupMsg")
                  .require<std::string>(0)
                  .rfind("byNameAndBounds:" + std::to_string(a) + " old(id:" + std::to_string(a) + " ", 0),
              0u);
    EXPECT_EQ(row(f, "groupId").get<std::int64_t>(0), std::nullopt);
    EXPECT_TRUE(log.contains("connectToGroup 99 app missing"));
    EXPECT_TRUE(log.contains("connectToGroup 1 3"));
}

// Historised values of the old kind, turned into one history per window.
TEST_F(WindowMigrationTest, HistoryIsRebuiltFromHistorizedValues) {
    store.migrateWindows(5);
    for (std::int64_t id : {1, 2, 3, 7, 8}) addWindow(1, id, at(-7200), at(-7200), nullptr, id);
    store.migrateWindows(6);
    historize("name", "1", at(0), "T");
    historize("bounds", "1", at(0), "[[0,0],[100,50.5]]");
    historize("name", "2", at(-3600), nullptr);
    historize("isOnscreen", "2", at(0), true);
    historize("windowOrder", "0", at(0), "[7,3]");
    historize("windowOrder", "0", at(300), "[3]");
    historize("windowOrder", "1", at(600), "[7]");  // not the window-order key's value
    historize("name", "99", at(0), "no such window");

    testsupport::LogCapture log;
    ::testing::internal::CaptureStdout();
    store.migrateWindows(7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "no history 8\n");
    EXPECT_EQ(messagesStartingWith(log, "migrateHistory"),
              (std::vector<std::string>{"migrateHistory: start",
                                        "migrateHistory: loadHist ApplicationWindow_name 3",
                                        "migrateHistory: loadHist ApplicationWindow_bounds 1",
                                        "migrateHistory: loadHist ApplicationWindow_isOnscreen 1",
                                        "migrateHistory: loadHist ApplicationWindow_windowOrder 3",
                                        "migrateHistory: updateHist 0 of 5", "migrateHistory: done"}));

    struct Case {
        std::int64_t id;
        std::string history;
        Date first, last;
        std::int64_t order;
        std::string name, bounds;
        std::int64_t onscreen;
    };
    const std::vector<Case> cases = {
        {1,
         R"({"bags":[{"date":1614592800.0,"fields":[{"name":"name","value":{"string":"T"}},)"
         R"({"name":"bounds","value":{"cgRect":[[0,0],[100,50.5]]}}]}]})",
         at(0), at(0), -2, "T", "[[0,0],[100,50.5]]", 0},
        {2, R"({"bags":[{"date":1614592800.0,"fields":[{"name":"isOnscreen","value":{"bool":true}}]}]})",
         at(-3600), at(0), -2, "", "[[1,2],[3,4]]", 1},
        {3,
         R"({"bags":[{"date":1614592800.0,"fields":[{"name":"order","value":{"int":1}}]},)"
         R"({"date":1614593100.0,"fields":[{"name":"order","value":{"int":0}}]}]})",
         at(0), at(300), 0, "", "[[1,2],[3,4]]", 0},
        {7, R"({"bags":[{"date":1614592800.0,"fields":[{"name":"order","value":{"int":0}}]}]})", at(0), at(0),
         0, "", "[[1,2],[3,4]]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto r = row(c.id,
                           "cast(history as text), firstSeenAt, lastSeenAt, historyUpdatedAt, `order`, name, "
                           "cast(bounds as text), isOnscreen, typeof(bounds)");
        EXPECT_EQ(r.require<std::string>(0), c.history);
        EXPECT_EQ(r.require<std::string>(1), dateText(c.first));
        EXPECT_EQ(r.require<std::string>(2), dateText(c.last));
        EXPECT_EQ(r.require<std::string>(3), dateText(c.last));
        EXPECT_EQ(r.require<std::int64_t>(4), c.order);
        EXPECT_EQ(r.require<std::string>(5), c.name);
        EXPECT_EQ(r.require<std::string>(6), c.bounds);
        EXPECT_EQ(r.require<std::int64_t>(7), c.onscreen);
        EXPECT_EQ(r.require<std::string>(8), "blob");
    }
    const auto untouched = row(8, "history, `order`, firstSeenAt");
    EXPECT_FALSE(untouched.get<Data>(0));
    EXPECT_EQ(untouched.require<std::int64_t>(1), -1);
    EXPECT_EQ(untouched.require<std::string>(2), dateText(at(-7200)));

    // The blob step reads what this step wrote.
    store.migrateWindows();
    const auto h3 = history::decodeWindowAttributes(*row(3, "historyBlob").get<Data>(0));
    ASSERT_EQ(h3.order.values.size(), 2u);
    EXPECT_EQ(h3.order.values[0].value, 1);
    EXPECT_EQ(h3.order.values[1].value, 0);
    EXPECT_EQ(h3.order.values[1].time, at(300).timeIntervalSince1970());
    const auto h1 = history::decodeWindowAttributes(*row(1, "historyBlob").get<Data>(0));
    ASSERT_EQ(h1.bounds.values.size(), 1u);
    EXPECT_EQ(h1.bounds.values[0].value, QRectF(0, 0, 100, 50.5));
}

TEST_F(WindowMigrationTest, ProgressEveryThousandRows) {
    store.migrateWindows(6);
    store.pool->write([&](sql::Database& db) {
        for (int id = 1; id <= 2500; ++id) {
            db.execute("insert into ApplicationWindow (id, applicationRunId, number) values (?, 1, ?)",
                       {id, id});
            db.execute("insert into HistorizedValue (key, value, timestamp, data) values (?, ?, ?, ?)",
                       {"ApplicationWindow_name", std::to_string(id), at(id), "t"});
        }
    });
    testsupport::LogCapture log;
    ::testing::internal::CaptureStdout();
    store.migrateWindows();
    (void)::testing::internal::GetCapturedStdout();
    const std::vector<std::string> progress = {"migrateHistory: updateHist 0 of 2500",
                                               "migrateHistory: updateHist 1000 of 2500",
                                               "migrateHistory: updateHist 2000 of 2500"};
    std::vector<std::string> expected = progress;  // the history step, then the blob step
    expected.insert(expected.end(), progress.begin(), progress.end());
    EXPECT_EQ(messagesStartingWith(log, "migrateHistory: updateHist"), expected);
    EXPECT_EQ(store.pool->read([](sql::Database& db) {
        return sql::fetchValue<std::int64_t>(
            db, "select count(*) from ApplicationWindow where historyBlob is null");
    }),
              0);
}

TEST_F(WindowMigrationTest, FailingUpdateRollsTheHistoryStepBack) {
    store.migrateWindows(6);
    for (std::int64_t id : {1, 2}) {
        addWindow(1, id, at(0), at(0), nullptr, id);
        historize("name", std::to_string(id), at(10), "t");
    }
    store.execute(
        "create trigger refuse before update of history on ApplicationWindow when NEW.id = 2 "
        "begin select raise(abort, 'refused'); end");
    EXPECT_THROW(store.migrateWindows(7), sql::DatabaseError);
    EXPECT_FALSE(row(1, "history").get<Data>(0));
    EXPECT_EQ(row(1, "firstSeenAt").require<std::string>(0), dateText(at(0)));
    store.pool->read([&](sql::Database& db) {
        const auto applied = sql::DatabaseMigrator().appliedIdentifiers(db);
        EXPECT_EQ(std::count(applied.begin(), applied.end(), "ApplicationWindowNewDataMigrateReal"), 0);
        EXPECT_EQ(std::count(applied.begin(), applied.end(), "ApplicationWindowNewDataMigrate"), 1);
    });
}

}  // namespace

namespace {

TEST(WindowMigrationOrder, StepsFillTheirPlacesInTheFileOrder) {
    const auto& all = MainMigrations::identifiers();
    const auto first = std::find(all.begin(), all.end(), "ApplicationWindow0");
    ASSERT_NE(first, all.end());
    std::vector<std::string> expected(first, first + 16);
    EXPECT_EQ(expected.back(), "redo_groups20210331");
    std::vector<std::string> ours;
    for (auto& [identifier, body] : ApplicationWindowDB::migrations()) ours.push_back(identifier);
    EXPECT_EQ(ours, expected);

    testsupport::LogCapture log;
    MainMigrations migrations;
    ApplicationWindowDB::migrate(migrations);
    EXPECT_FALSE(log.contains("shouldNeverHappen"));
    EXPECT_EQ(migrations.migrator().registeredIdentifiers(), expected);
}

}  // namespace

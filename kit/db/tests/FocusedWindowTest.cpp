#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/FocusedWindow.h"
#include "db/MainMigrations.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace mnemix::sql;

namespace {

using FocusData = std::map<std::string, std::string>;

// 2023-11-14 22:13:20 UTC and later.
Date at(double seconds) {
    return Date::fromTimeIntervalSince1970(1700000000.0 + seconds);
}

struct StoredRow {
    std::int64_t id;
    std::optional<std::string> startedAt;
    std::optional<std::string> endedAt;
    bool operator==(const StoredRow&) const = default;
};

std::ostream& operator<<(std::ostream& os, const StoredRow& r) {
    return os << "{" << r.id << ", " << r.startedAt.value_or("NULL") << ", " << r.endedAt.value_or("NULL")
              << "}";
}

class FocusedWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        Configuration config;
        config.acceptsDoubleQuotedStringLiterals = true;
        pool = DatabasePool::open(dir.filePath("app.db").toStdString(), config);
        pool->write([](Database& db) {
            db.execute("CREATE TABLE \"ApplicationMonitorHeartbeat\" (\"id\" INTEGER, \"aliveAt\" DATETIME)");
        });
    }

    void migrate() {
        MainMigrations migrations;
        FocusedWindow::registerMigrations(migrations);
        migrations.migrator().migrate(*pool);
    }

    std::vector<StoredRow> rows() {
        return pool->read([](Database& db) {
            std::vector<StoredRow> out;
            for (const Row& r :
                 Row::fetchAll(db, "select id, startedAt, endedAt from FocusedWindow order by id"))
                out.push_back({r.require<std::int64_t>("id"), r.get<std::string>("startedAt"),
                               r.get<std::string>("endedAt")});
            return out;
        });
    }

    // Row ids the index finds for an FTS4 query, by docid.
    std::vector<std::int64_t> matches(const std::string& query) {
        return pool->read([&](Database& db) {
            return fetchValues<std::int64_t>(
                db, "select docid from FocusedWindowIndex where FocusedWindowIndex match ? order by docid",
                {query});
        });
    }

    void record(FocusedWindowState& state, const FocusData& data, Date now) {
        pool->write([&](Database& db) { state.update(db, data, now); });
    }

    QTemporaryDir dir;
    std::shared_ptr<DatabasePool> pool;
};

TEST_F(FocusedWindowTest, MigratedTableHasItsFinalColumns) {
    migrate();
    const auto columns = pool->read([](Database& db) { return db.columns("FocusedWindow"); });
    std::vector<std::pair<std::string, std::string>> actual;
    for (const auto& c : columns) actual.emplace_back(c.name, c.type);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"id", "INTEGER"},         {"metaSpaceName", ""},        {"metaSpaceId", "BLOB"},
        {"applicationName", ""},   {"applicationId", "INTEGER"}, {"applicationRunId", "INTEGER"},
        {"windowTitle", ""},       {"windowDocument", ""},       {"applicationWindowId", "INTEGER"},
        {"startedAt", "DATETIME"}, {"endedAt", "DATETIME"},
    };
    EXPECT_EQ(actual, expected);
    const auto triggers = pool->read([](Database& db) {
        return fetchValues<std::string>(db,
                                        "select name from sqlite_master where type = 'trigger' and tbl_name "
                                        "= 'FocusedWindow' order by name");
    });
    EXPECT_EQ(triggers, (std::vector<std::string>{"__FocusedWindowIndex_ai", "__FocusedWindowIndex_au",
                                                  "__FocusedWindowIndex_bd", "__FocusedWindowIndex_bu"}));
}

TEST(FocusedWindowFromFocusData, MissingKeysGiveEmptyTextOrAbsent) {
    struct Case {
        const char* name;
        FocusData data;
        std::string app, title;
        std::optional<std::string> url, space;
    };
    const std::vector<Case> cases = {
        {"app and title only", {{"app", "Editor"}, {"title", "notes.txt"}}, "Editor", "notes.txt", {}, {}},
        {"no app", {{"title", "t"}}, "", "t", {}, {}},
        {"empty", {}, "", "", {}, {}},
        {"all keys, others ignored",
         {{"app", "Browser"},
          {"title", "Docs"},
          {"url", "https://example.org/a"},
          {"metaSpaceName", "Desk 2"},
          {"bundleId", "x"}},
         "Browser",
         "Docs",
         "https://example.org/a",
         "Desk 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FocusedWindow row(c.data, at(0));
        EXPECT_EQ(row.applicationName, c.app);
        EXPECT_EQ(row.windowTitle, c.title);
        EXPECT_EQ(row.windowDocument, c.url);
        EXPECT_EQ(row.metaSpaceName, c.space);
        EXPECT_EQ(row.startedAt, at(0));
        EXPECT_FALSE(row.id || row.metaSpaceId || row.applicationId || row.applicationRunId ||
                     row.applicationWindowId || row.endedAt);
    }
    EXPECT_EQ(FocusedWindow(cases[0].data, at(0)).description(),
              "14.11.2023 22:13:20.0000 FocusedWindow: app:Editor title:notes.txt");
}

TEST_F(FocusedWindowTest, StoredRowReadsBackEqualWithNullsForAbsentFields) {
    migrate();
    FocusedWindow row({{"app", "Editor"}}, at(0.5));
    row.metaSpaceId = QUuid("{12345678-9abc-def0-1234-56789abcdef0}");
    pool->write([&](Database& db) { row.insert(db); });
    ASSERT_TRUE(row.id);
    const auto stored = pool->read([](Database& db) {
        return Row::fetchOne(db,
                             "select typeof(applicationName), typeof(windowTitle), typeof(windowDocument), "
                             "typeof(metaSpaceName), length(metaSpaceId), startedAt from FocusedWindow");
    });
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->require<std::string>(0), "text");
    EXPECT_EQ(stored->require<std::string>(1), "text");
    EXPECT_EQ(stored->require<std::string>(2), "null");
    EXPECT_EQ(stored->require<std::string>(3), "null");
    EXPECT_EQ(stored->require<std::int64_t>(4), 16);
    EXPECT_EQ(stored->require<std::string>(5), "2023-11-14 22:13:20.500");
    const auto back = pool->read([&](Database& db) { return FocusedWindow::fetchOne(db, *row.id); });
    EXPECT_EQ(back, row);
}

TEST_F(FocusedWindowTest, FocusChangesGiveContiguousRowsWithTheLastOpen) {
    migrate();
    FocusedWindowState state;
    record(state, {{"app", "A"}, {"title", "one"}}, at(0));
    record(state, {{"app", "B"}, {"title", "two"}}, at(1.25));
    record(state, {{"app", "C"}, {"title", "three"}}, at(7));
    EXPECT_EQ(rows(), (std::vector<StoredRow>{
                          {1, "2023-11-14 22:13:20.000", "2023-11-14 22:13:21.250"},
                          {2, "2023-11-14 22:13:21.250", "2023-11-14 22:13:27.000"},
                          {3, "2023-11-14 22:13:27.000", std::nullopt},
                      }));
    ASSERT_TRUE(state.current);
    EXPECT_EQ(state.current->id, 3);
    EXPECT_EQ(state.current->applicationName, "C");
    const auto ranges = pool->read([](Database& db) { return FocusedWindow::getRanges("A OR B OR C", db); });
    EXPECT_EQ(ranges, (std::vector<FocusedWindow::Range>{{at(0), at(1.25)}, {at(1.25), at(7)}}));
    const auto dates = pool->read([](Database& db) { return FocusedWindow::getDates("A OR B OR C", db); });
    EXPECT_EQ(dates, (std::vector<Date>{at(0), at(1.25), at(7)}));
}

// The first change of a process closes the row the previous run left open,
// at the last heartbeat, but never before the row's start.
TEST_F(FocusedWindowTest, FirstChangeClosesTheLeftOpenRowAtTheHeartbeat) {
    struct Case {
        const char* name;
        std::vector<StoredRow> before;
        std::optional<std::string> aliveAt;
        std::vector<StoredRow> after;  // the rows before this run's first insert
    };
    const std::string s0 = "2023-11-14 10:00:00.000", s1 = "2023-11-14 11:00:00.000";
    const std::vector<Case> cases = {
        {"heartbeat after start",
         {{1, s0, std::nullopt}},
         "2023-11-14 10:30:00",
         {{1, s0, "2023-11-14 10:30:00"}}},
        {"heartbeat before start is clamped", {{1, s1, std::nullopt}}, "2023-11-14 10:30:00", {{1, s1, s1}}},
        {"no heartbeat row", {{1, s0, std::nullopt}}, std::nullopt, {{1, s0, std::nullopt}}},
        {"last row already closed", {{1, s0, s1}}, "2023-11-14 12:00:00", {{1, s0, s1}}},
        {"only the highest id",
         {{1, s0, std::nullopt}, {2, s1, std::nullopt}},
         "2023-11-14 12:00:00",
         {{1, s0, std::nullopt}, {2, s1, "2023-11-14 12:00:00"}}},
    };
    migrate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pool->write([&](Database& db) {
            db.execute("delete from FocusedWindow");
            db.execute("delete from ApplicationMonitorHeartbeat");
            if (c.aliveAt) db.execute("insert into ApplicationMonitorHeartbeat values (1, ?)", {*c.aliveAt});
            for (const auto& r : c.before)
                db.execute(
                    "insert into FocusedWindow (id, applicationName, windowTitle, startedAt, endedAt) "
                    "values (?, 'Old', 'old', ?, ?)",
                    {r.id, r.startedAt, r.endedAt});
        });
        FocusedWindowState state;
        record(state, {{"app", "New"}}, at(0));
        auto stored = rows();
        ASSERT_EQ(stored.size(), c.after.size() + 1);
        EXPECT_EQ(stored.back().endedAt, std::nullopt);
        stored.pop_back();
        EXPECT_EQ(stored, c.after);
    }
    // The clamped row ends where it starts: no range, but its start is a date.
    pool->write([&](Database& db) {
        db.execute("delete from FocusedWindow");
        db.execute(
            "insert into FocusedWindow (id, applicationName, windowTitle, startedAt, endedAt) "
            "values (1, 'Old', 'old', ?, ?)",
            {s1, s1});
    });
    EXPECT_TRUE(pool->read([](Database& db) { return FocusedWindow::getRanges("Old", db); }).empty());
    EXPECT_EQ(pool->read([](Database& db) { return FocusedWindow::getDates("Old", db); }).size(), 1u);
}

TEST_F(FocusedWindowTest, FailedChangesLeaveTheStateToRetryFrom) {
    // Before migrating there is no FocusedWindow table: the heartbeat close
    // fails, nothing becomes current and the next call repeats it.
    FocusedWindowState state;
    EXPECT_THROW(record(state, {{"app", "A"}}, at(0)), DatabaseError);
    EXPECT_FALSE(state.current);
    migrate();
    record(state, {{"app", "A"}}, at(1));
    ASSERT_EQ(state.current->id, 1);

    // A write that fails after the change rolls its row back; the next change
    // must not fail for ever on the missing row.
    pool->write([](Database& db) { db.execute("delete from FocusedWindow"); });
    record(state, {{"app", "B"}}, at(2));
    record(state, {{"app", "C"}}, at(3));
    EXPECT_EQ(rows(), (std::vector<StoredRow>{{2, "2023-11-14 22:13:22.000", "2023-11-14 22:13:23.000"},
                                              {3, "2023-11-14 22:13:23.000", std::nullopt}}));
}

TEST_F(FocusedWindowTest, IndexFollowsInsertsUpdatesAndDeletes) {
    migrate();
    FocusedWindow a({{"app", "Editor"}, {"title", "quarterly report"}, {"url", "file:///home/u/budget.ods"}},
                    at(0));
    FocusedWindow b({{"app", "Browser"}, {"title", "weather"}, {"metaSpaceName", "Workspace"}}, at(60));
    pool->write([&](Database& db) {
        a.insert(db);
        b.insert(db);
    });
    struct Case {
        std::string query;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> afterInsert = {
        {"report", {1}},
        {"budget", {1}},  // only in windowDocument
        {"Workspace", {2}},
        {"browser", {2}},  // the simple tokenizer folds case
        {"2023", {1, 2}},  // the dates' text is indexed
        {"1", {}},         // the id is stored, not indexed
        {"windowTitle:weather", {2}},
    };
    for (const auto& c : afterInsert) EXPECT_EQ(matches(c.query), c.ids) << c.query;

    a.windowTitle = "annual summary";
    a.endedAt = at(60);
    pool->write([&](Database& db) {
        a.update(db);
        b.deleteRow(db);
    });
    const std::vector<Case> afterChange = {
        {"report", {}}, {"annual", {1}}, {"weather", {}}, {"2023", {1}}, {"endedAt:22", {1}},
    };
    for (const auto& c : afterChange) EXPECT_EQ(matches(c.query), c.ids) << c.query;
    // FTS4's own consistency check of the index against the content table.
    pool->write([](Database& db) {
        EXPECT_NO_THROW(
            db.execute("INSERT INTO FocusedWindowIndex(FocusedWindowIndex) VALUES('integrity-check')"));
    });
}

TEST_F(FocusedWindowTest, MalformedQueryThrowsFromRangesAndGivesNoDates) {
    migrate();
    FocusedWindowState state;
    record(state, {{"app", "A"}}, at(0));
    record(state, {{"app", "A"}}, at(1));
    pool->read([](Database& db) {
        EXPECT_THROW(FocusedWindow::getRanges("\"unbalanced", db), DatabaseError);
        EXPECT_TRUE(FocusedWindow::getDates("\"unbalanced", db).empty());
        EXPECT_EQ(FocusedWindow::getRanges("A", db).size(), 1u);
    });
}

// User text turned into a query matches it as words: query syntax in it is
// searched for, never obeyed, and never makes the statement fail.
TEST_F(FocusedWindowTest, PhraseQueryKeepsUserTextOutOfTheQuerySyntax) {
    migrate();
    pool->write([](Database& db) {
        for (const char* title : {"alpha beta", "gamma", "say \"hi\" OR NEAR"}) {
            FocusedWindow row({{"app", "App"}, {"title", title}}, at(0));
            row.insert(db);
        }
    });
    struct Case {
        std::string text;
        std::string query;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases = {
        {"alpha", "\"alpha\"", {1}},
        {"  beta   alpha ", "\"beta\" \"alpha\"", {1}},
        {"alpha OR gamma", "\"alpha\" \"OR\" \"gamma\"", {}},
        {"-alpha", "\"-alpha\"", {1}},
        {"windowTitle:gamma", "\"windowTitle:gamma\"", {}},
        {"gam*", "\"gam\"", {}},  // no prefix search
        {"\"hi", "\"hi\"", {3}},
        {"say\"hi\"", "\"say\" \"hi\"", {3}},
        {"* \"", "\"\"", {}},
        {"NEAR", "\"NEAR\"", {3}},
        {"", "\"\"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ftsPhraseQuery(c.text), c.query);
        std::vector<std::int64_t> found;
        EXPECT_NO_THROW(found = matches(ftsPhraseQuery(c.text)));
        EXPECT_EQ(found, c.ids);
    }
}

TEST_F(FocusedWindowTest, UpgradeEndsEachRowAtTheNextIdAndRebuildsTheIndex) {
    // A table in the way fails the second step, which then leaves the first
    // form untouched and is not recorded; old rows can be written into it.
    pool->write([](Database& db) { db.execute("create table newFocusedWindow (x)"); });
    EXPECT_THROW(migrate(), DatabaseError);
    pool->write([](Database& db) {
        db.execute("drop table newFocusedWindow");
        db.execute(
            "insert into FocusedWindow (id, date, app, title, url) values "
            "(1, '2021-01-01 10:00:00.000', 'Mail', 'inbox', NULL), "
            "(2, '2021-01-01 10:05:00.000', 'Browser', 'news', 'https://news.example/today'), "
            "(4, '2021-01-01 10:09:00.000', 'Mail', 'draft', NULL)");
    });
    EXPECT_EQ(matches("news"), (std::vector<std::int64_t>{2}));  // first form's triggers
    migrate();
    EXPECT_EQ(rows(), (std::vector<StoredRow>{{1, "2021-01-01 10:00:00.000", "2021-01-01 10:05:00.000"},
                                              {2, "2021-01-01 10:05:00.000", std::nullopt},
                                              {4, "2021-01-01 10:09:00.000", std::nullopt}}));
    const auto back = pool->read([](Database& db) { return FocusedWindow::fetchOne(db, 2); });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->applicationName, "Browser");
    EXPECT_EQ(back->windowTitle, "news");
    EXPECT_EQ(back->windowDocument, "https://news.example/today");
    EXPECT_FALSE(back->metaSpaceName || back->metaSpaceId || back->applicationId);
    // Filled by the rebuild from the copied rows, then kept by the triggers.
    EXPECT_EQ(matches("Mail"), (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(matches("today"), (std::vector<std::int64_t>{2}));
    FocusedWindowState state;
    record(state, {{"app", "Mail"}}, at(0));
    EXPECT_EQ(matches("Mail"), (std::vector<std::int64_t>{1, 4, 5}));
}

}  // namespace

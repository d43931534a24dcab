#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <algorithm>
#include <mutex>

#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace mnemix::sql;

namespace {

class DatabaseTest : public ::testing::Test {
protected:
    std::shared_ptr<DatabasePool> open(Configuration config = {}) {
        return DatabasePool::open(dir.filePath("test.db").toStdString(), std::move(config));
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(DatabaseTest, ExecuteBindsPositionalAndNamedArgumentsAcrossStatements) {
    auto pool = open();
    pool->write([](Database& db) {
        db.execute("CREATE TABLE t (a INTEGER, b TEXT); CREATE INDEX t_a ON t(a);");
        db.execute("INSERT INTO t VALUES (?, ?); INSERT INTO t VALUES (?, ?)", {1, "one", 2, "two"});
        db.execute("INSERT INTO t VALUES (:a, :b)", StatementArguments::named({{"a", 3}, {"b", "three"}}));
        EXPECT_EQ(db.lastInsertedRowID(), 3);
        db.execute("UPDATE t SET b = upper(b) WHERE a >= ?", {2});
        EXPECT_EQ(db.changesCount(), 2);
    });
    auto rows = pool->read([](Database& db) { return Row::fetchAll(db, "SELECT a, b FROM t ORDER BY a"); });
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].require<std::string>("B"), "THREE");  // names match without case
    EXPECT_EQ(rows[0].require<int>(0), 1);

    struct Case {
        const char* sql;
        StatementArguments arguments;
    };
    const Case wrong[] = {
        {"SELECT * FROM t WHERE a = ?", {}},
        {"SELECT * FROM t WHERE a = ?", {1, 2}},
        {"SELECT * FROM t WHERE a = :a", StatementArguments::named({{"b", 1}})},
    };
    for (const auto& c : wrong) {
        EXPECT_THROW(pool->read([&](Database& db) { Row::fetchAll(db, c.sql, c.arguments); }), DatabaseError)
            << c.sql;
        EXPECT_THROW(pool->write([&](Database& db) { db.execute(c.sql, c.arguments); }), DatabaseError)
            << c.sql;
    }
}

TEST_F(DatabaseTest, ValuesKeepTheirStorageClassAndConvertLikeSQLite) {
    auto pool = open();
    const Data bytes{0, 1, 2, 255};
    auto row = pool->write([&](Database& db) {
        db.execute("CREATE TABLE v (i, r, t, b, e, n, flag, f)");
        db.execute("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, 'false')",
                   {std::int64_t(1) << 40, 2.5, std::string("x\0y", 3), bytes, Data{}, std::nullopt, true});
        return *Row::fetchOne(db, "SELECT * FROM v");
    });
    EXPECT_EQ(row.require<std::int64_t>("i"), std::int64_t(1) << 40);
    EXPECT_THROW(row.require<int>("i"), DatabaseError);  // does not fit 32 bits
    EXPECT_EQ(row.require<double>("r"), 2.5);
    EXPECT_EQ(row.require<std::string>("t"), std::string("x\0y", 3));
    EXPECT_EQ(row.require<Data>("b"), bytes);
    EXPECT_EQ(row["e"].storage(), DatabaseValue::Storage::blob);  // an empty blob is not NULL
    EXPECT_TRUE(row.require<Data>("e").empty());
    EXPECT_TRUE(row["n"].isNull());
    EXPECT_FALSE(row.get<std::string>("n"));
    EXPECT_THROW(row.require<std::string>("n"), DatabaseError);
    EXPECT_FALSE(row.get<std::string>("noSuchColumn"));
    EXPECT_EQ(row.require<bool>("flag"), true);
    EXPECT_EQ(row.require<bool>("f"), false);  // a 'false' text default reads as 0
    EXPECT_EQ(row.require<std::string>("r"), "2.5");
}

TEST_F(DatabaseTest, CursorStepsLazilyOverManyRows) {
    auto pool = open();
    pool->write([](Database& db) {
        db.execute("CREATE TABLE big (id INTEGER PRIMARY KEY, v INTEGER)");
        for (int i = 1; i <= 10000; ++i) db.execute("INSERT INTO big (v) VALUES (?)", {i * 2});
    });
    // The walk updates the rows it reads, as the long migrations do.
    pool->write([](Database& db) {
        std::int64_t count = 0, sum = 0;
        auto cursor = Row::fetchCursor(db, "SELECT id, v FROM big ORDER BY id");
        for (const Row& row : cursor) {
            ++count;
            sum += row.require<std::int64_t>("v");
            db.execute("UPDATE big SET v = 0 WHERE id = ?", {row.require<std::int64_t>("id")});
        }
        EXPECT_EQ(count, 10000);
        EXPECT_EQ(sum, 10000LL * 10001);
        EXPECT_FALSE(cursor.next());
    });
    EXPECT_EQ(pool->read([](Database& db) { return fetchValue<int>(db, "SELECT sum(v) FROM big"); }), 0);
}

TEST_F(DatabaseTest, SavepointUndoesOnlyItsOwnChanges) {
    auto pool = open();
    pool->write([](Database& db) {
        db.execute("CREATE TABLE s (v)");
        db.execute("INSERT INTO s VALUES (1)");
        EXPECT_THROW(db.inSavepoint([](Database& db) {
            db.execute("INSERT INTO s VALUES (2)");
            throw std::runtime_error("fail");
        }),
                     std::runtime_error);
        db.inSavepoint([](Database& db) { db.execute("INSERT INTO s VALUES (3)"); });
        EXPECT_TRUE(db.isInsideTransaction());
    });
    EXPECT_EQ(pool->read([](Database& db) { return fetchValues<int>(db, "SELECT v FROM s ORDER BY v"); }),
              (std::vector<int>{1, 3}));
}

TEST_F(DatabaseTest, SchemaIntrospection) {
    auto pool = open();
    pool->write([](Database& db) {
        db.execute("CREATE TABLE k (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL DEFAULT '', n)");
        db.execute("CREATE TABLE nokey (a)");
        EXPECT_TRUE(db.tableExists("k"));
        EXPECT_TRUE(db.tableExists("K"));
        EXPECT_FALSE(db.tableExists("missing"));
        auto cols = db.columns("k");
        ASSERT_EQ(cols.size(), 3u);
        EXPECT_EQ(cols[0].name, "id");
        EXPECT_EQ(cols[0].primaryKeyIndex, 1);
        EXPECT_EQ(cols[1].type, "TEXT");
        EXPECT_TRUE(cols[1].notNull);
        EXPECT_EQ(cols[1].defaultValueSQL, "''");
        EXPECT_TRUE(db.columns("missing").empty());
        EXPECT_EQ(db.primaryKey("k"), std::vector<std::string>{"id"});
        EXPECT_EQ(db.primaryKey("nokey"), std::vector<std::string>{"rowid"});
    });
}

TEST_F(DatabaseTest, FullTextTablesOfBothVersionsWork) {
    auto pool = open();
    pool->write([](Database& db) {
        db.execute(
            "CREATE TABLE doc (id INTEGER PRIMARY KEY, title TEXT);"
            "CREATE VIRTUAL TABLE doc_fts5 USING fts5(title, tokenize='porter unicode61', content='doc', "
            "content_rowid='id');"
            "CREATE VIRTUAL TABLE doc_fts4 USING fts4(content=\"doc\", id, title, notindexed=id);"
            "INSERT INTO doc (title) VALUES ('Running the recorder'), ('Quiet window');"
            "INSERT INTO doc_fts5(doc_fts5) VALUES ('rebuild');"
            "INSERT INTO doc_fts4(doc_fts4) VALUES ('rebuild');");
    });
    pool->read([](Database& db) {
        EXPECT_EQ(fetchValues<int>(db, "SELECT rowid FROM doc_fts5 WHERE doc_fts5 MATCH ?", {"run"}),
                  std::vector<int>{1});  // porter stems "running"
        EXPECT_EQ(fetchValues<int>(db, "SELECT docid FROM doc_fts4 WHERE doc_fts4 MATCH ?", {"window"}),
                  std::vector<int>{2});
        EXPECT_THROW(Row::fetchAll(db, "SELECT * FROM doc_fts5 WHERE doc_fts5 MATCH ?", {"\"unbalanced"}),
                     DatabaseError);
    });
}

TEST_F(DatabaseTest, DoubleQuotedStringsOnlyWhenConfigured) {
    for (bool accepts : {false, true}) {
        Configuration config;
        config.acceptsDoubleQuotedStringLiterals = accepts;
        auto pool = open(config);
        auto run = [&] {
            return pool->read([](Database& db) { return fetchValue<std::string>(db, "SELECT \"text\""); });
        };
        if (accepts)
            EXPECT_EQ(run(), "text");
        else
            EXPECT_THROW(run(), DatabaseError);
    }
}

TEST_F(DatabaseTest, ForeignKeysAreEnforcedByDefault) {
    auto pool = open();
    pool->write([](Database& db) {
        db.execute(
            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
            "CREATE TABLE child (id INTEGER PRIMARY KEY, parentId INTEGER REFERENCES parent ON DELETE "
            "CASCADE);"
            "INSERT INTO parent VALUES (1); INSERT INTO child VALUES (1, 1);");
    });
    try {
        pool->write([](Database& db) { db.execute("INSERT INTO child VALUES (2, 99)"); });
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.extendedResultCode(), SQLITE_CONSTRAINT_FOREIGNKEY);
        EXPECT_EQ(e.message(), "FOREIGN KEY constraint failed");
        EXPECT_EQ(e.sql(), "INSERT INTO child VALUES (2, 99)");
        EXPECT_STREQ(e.what(),
                     "SQLite error 19: FOREIGN KEY constraint failed - while executing `INSERT INTO child "
                     "VALUES (2, 99)`");
    }
    pool->write([](Database& db) { db.execute("DELETE FROM parent"); });
    EXPECT_EQ(pool->read([](Database& db) { return fetchValue<int>(db, "SELECT count(*) FROM child"); }), 0);
}

TEST_F(DatabaseTest, ProfileTraceReportsStatementsWithPlaceholders) {
    std::mutex m;
    std::vector<TraceEvent> events;
    Configuration config;
    config.prepareDatabase = [&](Database& db) {
        db.traceProfile([&](const TraceEvent& e) {
            std::lock_guard lock(m);
            events.push_back(e);
        });
    };
    auto pool = open(config);
    pool->write([](Database& db) {
        db.execute("CREATE TABLE t (a)");
        db.execute("INSERT INTO t VALUES (?)", {"secret"});
    });
    std::lock_guard lock(m);
    auto it = std::find_if(events.begin(), events.end(),
                           [](auto& e) { return e.sql == "INSERT INTO t VALUES (?)"; });
    ASSERT_NE(it, events.end());
    EXPECT_GE(it->duration, 0);
    EXPECT_EQ((TraceEvent{"SELECT 1", 0.0016}).description(), "0.002s SELECT 1");
    EXPECT_EQ((TraceEvent{"SELECT 1", 0.0004}).description(), "0.000s SELECT 1");
}

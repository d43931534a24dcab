#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace mnemix::sql;

namespace {

class DatabasePoolTest : public ::testing::Test {
protected:
    std::string path(const char* name = "pool.db") { return dir.filePath(name).toStdString(); }

    QTemporaryDir dir;
};

}  // namespace

TEST(FileURI, PercentEncodesWhatAURIWouldMisread) {
    EXPECT_EQ(fileURI("/tmp/a b/c#d?e%f/app.db"), "file:///tmp/a%20b/c%23d%3Fe%25f/app.db");
    EXPECT_EQ(fileURI("/x/Grüße.db"), "file:///x/Gr%C3%BC%C3%9Fe.db");
    EXPECT_EQ(fileURI("rel.db").rfind("file:///", 0), 0u);  // made absolute
}

TEST_F(DatabasePoolTest, OpensAFileURIWithBlankAndHashAndUsesWAL) {
    const std::string folder = dir.filePath("my recordings #1").toStdString();
    std::filesystem::create_directories(folder);
    auto pool = DatabasePool::open(fileURI(folder + "/app.db"));
    EXPECT_EQ(pool->read([](Database& db) { return fetchValue<std::string>(db, "PRAGMA journal_mode"); }),
              "wal");
    pool->write([](Database& db) { db.execute("CREATE TABLE t (a)"); });
    EXPECT_TRUE(std::filesystem::exists(folder + "/app.db"));  // not a file named after the URI
}

TEST_F(DatabasePoolTest, WriteCommitsOrRollsBackAndRethrows) {
    auto pool = DatabasePool::open(path());
    pool->write([](Database& db) { db.execute("CREATE TABLE t (a UNIQUE)"); });
    EXPECT_EQ(pool->write([](Database& db) {
        db.execute("INSERT INTO t VALUES (1)");
        return db.lastInsertedRowID();
    }),
              1);
    EXPECT_THROW(pool->write([](Database& db) {
        db.execute("INSERT INTO t VALUES (2)");
        db.execute("INSERT INTO t VALUES (1)");  // unique violation
    }),
                 DatabaseError);
    EXPECT_THROW(pool->write([](Database& db) {
        db.execute("INSERT INTO t VALUES (3)");
        throw std::runtime_error("not a database error");
    }),
                 std::runtime_error);
    EXPECT_EQ(pool->read([](Database& db) { return fetchValues<int>(db, "SELECT a FROM t"); }),
              std::vector<int>{1});
    // The writer is usable again after the failures.
    pool->write([](Database& db) { db.execute("INSERT INTO t VALUES (4)"); });
}

TEST_F(DatabasePoolTest, LockedDatabaseFailsAtOnceWithSQLitesMessage) {
    auto pool = DatabasePool::open(path());
    pool->write([](Database& db) { db.execute("CREATE TABLE t (a)"); });
    // No busy wait: the writer leaves SQLite no time to retry in.
    EXPECT_EQ(pool->write([](Database& db) { return fetchValue<int>(db, "PRAGMA busy_timeout"); }), 0);

    // Another connection, as another process would, holds the write lock.
    auto other = DatabasePool::open(path());
    other->writeWithoutTransaction([&](Database& holder) {
        holder.execute("BEGIN EXCLUSIVE");
        try {
            pool->write([](Database& db) { db.execute("INSERT INTO t VALUES (1)"); });
            ADD_FAILURE() << "the write must fail";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.message(), "database is locked");
            EXPECT_EQ(e.resultCode(), SQLITE_BUSY);
        }
        // Readers still see the last commit.
        EXPECT_EQ(pool->read([](Database& db) { return fetchValue<int>(db, "SELECT count(*) FROM t"); }), 0);
        holder.execute("COMMIT");
    });
    pool->write([](Database& db) { db.execute("INSERT INTO t VALUES (1)"); });
}

TEST_F(DatabasePoolTest, ReadOnlyPoolReadsButCannotWrite) {
    DatabasePool::open(path())->write(
        [](Database& db) { db.execute("CREATE TABLE t (a); INSERT INTO t VALUES (7);"); });
    Configuration config;
    config.readonly = true;
    auto pool = DatabasePool::open(path(), config);
    EXPECT_EQ(pool->read([](Database& db) { return fetchValue<int>(db, "SELECT a FROM t"); }), 7);
    try {
        pool->write([](Database& db) { db.execute("INSERT INTO t VALUES (8)"); });
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.resultCode(), SQLITE_READONLY);
    }
    // Readers of a writable pool are read-only connections too.
    auto writable = DatabasePool::open(path());
    EXPECT_THROW(writable->read([](Database& db) { db.execute("INSERT INTO t VALUES (9)"); }), DatabaseError);

    EXPECT_THROW(DatabasePool::open(path("missing.db"), config), DatabaseError);
    EXPECT_FALSE(std::filesystem::exists(path("missing.db")));
}

TEST_F(DatabasePoolTest, NestedUseOnOneThreadIsRefusedNotDeadlocked) {
    auto pool = DatabasePool::open(path());
    pool->write([&](Database&) {
        try {
            pool->write([](Database&) {});
            ADD_FAILURE() << "nested write must throw";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.resultCode(), SQLITE_MISUSE);
        }
        // A read from inside a write uses a reader and is fine.
        pool->read([](Database& db) { fetchValue<int>(db, "SELECT 1"); });
    });
    pool->read([&](Database&) { EXPECT_THROW(pool->read([](Database&) {}), DatabaseError); });
    // The pool still works afterwards.
    pool->write([](Database& db) { db.execute("CREATE TABLE t (a)"); });
    pool->read([](Database& db) { fetchValue<int>(db, "SELECT count(*) FROM t"); });
}

TEST_F(DatabasePoolTest, EveryConnectionIsPreparedAndReadersAreBounded) {
    std::atomic<int> prepared{0};
    Configuration config;
    config.maximumReaderCount = 2;
    config.prepareDatabase = [&](Database&) { ++prepared; };
    auto pool = DatabasePool::open(path(), config);
    EXPECT_EQ(prepared, 1);  // the writer
    pool->read([&](Database&) { pool->write([](Database&) {}); });
    EXPECT_EQ(prepared, 2);  // one reader, reused from then on
    pool->read([](Database&) {});
    EXPECT_EQ(prepared, 2);

    // A failing hook fails the open.
    config.prepareDatabase = [](Database& db) { db.execute("no such statement"); };
    EXPECT_THROW(DatabasePool::open(path(), config), DatabaseError);
}

TEST_F(DatabasePoolTest, ReadSeesOneSnapshot) {
    auto pool = DatabasePool::open(path());
    pool->write([](Database& db) { db.execute("CREATE TABLE t (a); INSERT INTO t VALUES (1);"); });
    pool->read([&](Database& db) {
        EXPECT_EQ(fetchValue<int>(db, "SELECT count(*) FROM t"), 1);
        pool->write([](Database& db) { db.execute("INSERT INTO t VALUES (2)"); });
        EXPECT_EQ(fetchValue<int>(db, "SELECT count(*) FROM t"), 1);
    });
    EXPECT_EQ(pool->read([](Database& db) { return fetchValue<int>(db, "SELECT count(*) FROM t"); }), 2);
}

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>

#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace mnemix::sql;

namespace {

class DatabaseMigratorTest : public ::testing::Test {
protected:
    std::shared_ptr<DatabasePool> open() { return DatabasePool::open(dir.filePath("m.db").toStdString()); }
    std::vector<std::string> applied(DatabasePool& pool, const DatabaseMigrator& m) {
        return pool.read([&](Database& db) { return m.appliedIdentifiers(db); });
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(DatabaseMigratorTest, AppliesStepsInOrderAndEachOnce) {
    std::vector<std::string> ran;
    auto step = [&](std::string id, std::string sql) {
        return [&ran, id, sql](Database& db) {
            ran.push_back(id);
            db.execute(sql);
        };
    };
    DatabaseMigrator m;
    m.registerMigration("App1", step("App1", "CREATE TABLE a (id INTEGER PRIMARY KEY)"));
    m.registerMigration("UserInputActivityInfo1.1",
                        step("UserInputActivityInfo1.1", "ALTER TABLE a ADD COLUMN b"));
    m.registerMigration("Folder.Table", step("Folder.Table", "CREATE TABLE f (x)"));
    m.registerMigration("App1", step("dup", "CREATE TABLE never (x)"));  // ignored

    auto pool = open();
    m.migrate(*pool);
    EXPECT_EQ(ran, (std::vector<std::string>{"App1", "UserInputActivityInfo1.1", "Folder.Table"}));
    EXPECT_EQ(applied(*pool, m), ran);
    EXPECT_TRUE(pool->read([&](Database& db) { return m.hasCompletedMigrations(db); }));

    // Opening again applies nothing; a new step appended later runs alone.
    ran.clear();
    auto again = open();
    m.migrate(*again);
    EXPECT_TRUE(ran.empty());
    m.registerMigration("Later", step("Later", "CREATE TABLE later (x)"));
    EXPECT_FALSE(again->read([&](Database& db) { return m.hasCompletedMigrations(db); }));
    m.migrate(*again);
    EXPECT_EQ(ran, std::vector<std::string>{"Later"});
    EXPECT_EQ(applied(*again, m).back(), "Later");
}

TEST_F(DatabaseMigratorTest, AFailingStepStopsAndKeepsTheEarlierOnes) {
    int thirdRuns = 0;
    bool failSecond = true;
    DatabaseMigrator m;
    m.registerMigration("one", [](Database& db) { db.execute("CREATE TABLE one (x)"); });
    m.registerMigration("two", [&](Database& db) {
        db.execute("CREATE TABLE two (x)");
        if (failSecond) db.execute("INSERT INTO no_such_table VALUES (1)");
    });
    m.registerMigration("three", [&](Database&) { ++thirdRuns; });

    auto pool = open();
    EXPECT_THROW(m.migrate(*pool), DatabaseError);
    EXPECT_EQ(applied(*pool, m), std::vector<std::string>{"one"});
    EXPECT_EQ(thirdRuns, 0);
    pool->read([](Database& db) {
        EXPECT_TRUE(db.tableExists("one"));
        EXPECT_FALSE(db.tableExists("two"));  // the failed step left nothing
    });

    failSecond = false;
    m.migrate(*pool);
    EXPECT_EQ(applied(*pool, m), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(thirdRuns, 1);
}

TEST_F(DatabaseMigratorTest, ForeignKeyHandlingPerStep) {
    auto pool = open();
    DatabaseMigrator base;
    base.registerMigration("tables", [](Database& db) {
        db.execute(
            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
            "CREATE TABLE child (id INTEGER PRIMARY KEY, parentId INTEGER REFERENCES parent ON DELETE "
            "CASCADE);"
            "INSERT INTO parent VALUES (1); INSERT INTO child VALUES (1, 1);");
    });
    base.migrate(*pool);

    // Deferred (the default): a parent table can be rebuilt without the
    // cascade deleting the children.
    DatabaseMigrator rebuild = base;
    rebuild.registerMigration("rebuild", [](Database& db) {
        db.execute(
            "CREATE TABLE parent_new (id INTEGER PRIMARY KEY, name TEXT);"
            "INSERT INTO parent_new (id) SELECT id FROM parent;"
            "DROP TABLE parent; ALTER TABLE parent_new RENAME TO parent;");
    });
    rebuild.migrate(*pool);
    EXPECT_EQ(pool->read([](Database& db) { return fetchValue<int>(db, "SELECT count(*) FROM child"); }), 1);
    EXPECT_EQ(pool->read([](Database& db) { return fetchValue<int>(db, "PRAGMA foreign_keys"); }), 1);

    // Deferred: a step that leaves a dangling reference fails and is undone.
    DatabaseMigrator dangling = rebuild;
    dangling.registerMigration("dangling",
                               [](Database& db) { db.execute("INSERT INTO child VALUES (2, 99)"); });
    EXPECT_THROW(dangling.migrate(*pool), DatabaseError);
    EXPECT_EQ(pool->read([](Database& db) { return fetchValue<int>(db, "SELECT count(*) FROM child"); }), 1);
    pool->write([](Database& db) {
        EXPECT_EQ(fetchValue<int>(db, "PRAGMA foreign_keys"), 1);  // back on after the failure
    });

    // Immediate: the statement itself fails.
    DatabaseMigrator immediate = rebuild;
    immediate.registerMigration(
        "immediate", [](Database& db) { db.execute("INSERT INTO child VALUES (3, 99)"); },
        ForeignKeyChecks::immediate);
    try {
        immediate.migrate(*pool);
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.sql(), "INSERT INTO child VALUES (3, 99)");
    }

    // Disabled: nothing is checked.
    DatabaseMigrator disabled = rebuild;
    disabled.registerMigration(
        "disabled", [](Database& db) { db.execute("INSERT INTO child VALUES (4, 99)"); },
        ForeignKeyChecks::disabled);
    disabled.migrate(*pool);
    EXPECT_EQ(applied(*pool, disabled).back(), "disabled");
}

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "db/Application.h"
#include "db/DataMigration.h"
#include "db/MainMigrations.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

// An app.db with the steps up to App5, which makes the table.
class DataMigrationStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = sql::DatabasePool::open(dir.filePath("app.db").toStdString(), {});
        MainMigrations migrations;
        db::registerApplicationMigrations(migrations);
        migrations.migrator().migrate(*pool);
    }

    void execute(const std::string& sql, const sql::StatementArguments& args = {}) {
        pool->write([&](sql::Database& db) { db.execute(sql, args); });
    }
    // (id, isExecuted as stored) of every row, in insertion order.
    std::vector<std::pair<std::string, std::string>> rows() {
        return pool->read([](sql::Database& db) {
            std::vector<std::pair<std::string, std::string>> out;
            for (const auto& row :
                 sql::Row::fetchAll(db, "SELECT id, quote(isExecuted) FROM DataMigration ORDER BY rowid"))
                out.emplace_back(row.require<std::string>(0), row.require<std::string>(1));
            return out;
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
};

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST_F(DataMigrationStore, EmptyTableAnswersNoneAndDoneInsertsOneRow) {
    pool->read([](sql::Database& db) {
        for (const char* id : {"v4", "BrowserContextSwitch.migrated0", "BrowserURLVisitedDetail.migrated0"}) {
            EXPECT_FALSE(DataMigration::getOne(db, id)) << id;
            EXPECT_FALSE(DataMigration::isDone(db, id)) << id;
        }
    });
    pool->write([](sql::Database& db) { DataMigration::migrationDone(db, DataMigration("v4", true)); });
    EXPECT_EQ(rows(), (Rows{{"v4", "1"}}));
    pool->read([](sql::Database& db) {
        const auto one = DataMigration::getOne(db, "v4");
        ASSERT_TRUE(one);
        EXPECT_EQ(one->id, "v4");
        EXPECT_TRUE(one->isExecuted);
        EXPECT_FALSE(DataMigration::getOne(db, "V4")) << "identifiers are exact";
    });
    // A second call keeps one row.
    pool->write([](sql::Database& db) { DataMigration::migrationDone(db, "v4"); });
    EXPECT_EQ(rows(), (Rows{{"v4", "1"}}));
}

TEST_F(DataMigrationStore, StoredFlagForms) {
    struct Case {
        const char* stored;  // SQL literal, or nullptr for the column default
        bool executed;
    };
    const Case cases[] = {
        {nullptr, false}, {"'false'", false}, {"'true'", true}, {"0", false},
        {"1", true},      {"true", true},     {"NULL", false},
    };
    for (const Case& c : cases) {
        execute("DELETE FROM DataMigration");
        if (c.stored)
            execute(std::string("INSERT INTO DataMigration (id, isExecuted) VALUES ('x', ") + c.stored + ")");
        else
            execute("INSERT INTO DataMigration (id) VALUES ('x')");
        const auto one = pool->read([](sql::Database& db) { return DataMigration::getOne(db, "x"); });
        ASSERT_TRUE(one) << (c.stored ? c.stored : "default");
        EXPECT_EQ(one->isExecuted, c.executed) << (c.stored ? c.stored : "default");
    }
}

TEST_F(DataMigrationStore, DoneUpdatesExistingRowsInsteadOfAddingOne) {
    execute("INSERT INTO DataMigration (id) VALUES ('BrowserContextSwitch.migrated0')");  // 'false'
    execute("INSERT INTO DataMigration (id, isExecuted) VALUES ('v4', 0), ('v4', 'false'), ('other', 0)");
    pool->write([](sql::Database& db) {
        DataMigration::migrationDone(db, DataMigration("BrowserContextSwitch.migrated0", true));
        DataMigration::migrationDone(db, DataMigration("v4", true));
    });
    EXPECT_EQ(rows(),
              (Rows{{"BrowserContextSwitch.migrated0", "1"}, {"v4", "1"}, {"v4", "1"}, {"other", "0"}}));
    EXPECT_TRUE(pool->read([](sql::Database& db) { return DataMigration::isDone(db, "v4"); }));
}

TEST_F(DataMigrationStore, FailuresArePrintedAndSwallowed) {
    execute("DROP TABLE DataMigration");
    testing::internal::CaptureStdout();
    const bool found =
        pool->read([](sql::Database& db) { return DataMigration::getOne(db, "v4").has_value(); });
    pool->write([](sql::Database& db) { DataMigration::migrationDone(db, "v4"); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(found);
    // The error on a line of its own, then the text followed by the error.
    EXPECT_EQ(out.rfind("SQLite error 1: no such table: DataMigration", 0), 0u) << out;
    EXPECT_NE(out.find("\nCan't retrieve item from DataMigration, error: SQLite error 1: no such table"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nCan't retrieve or store in DataMigration, error: SQLite error 1: no such table"),
              std::string::npos)
        << out;

    // The throwing form lets a caller roll its conversion back with it.
    EXPECT_THROW(
        pool->write([](sql::Database& db) { DataMigration::markExecuted(db, DataMigration("v4", true)); }),
        sql::DatabaseError);
}

}  // namespace

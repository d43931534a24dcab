// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "RecordedDatabases.h"
#include "WorkflowTestSupport.h"

using namespace workflowtest;

namespace {

// The recorded databases, opened read-only as the app opens them.
class SQLStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path root = dir.path().toStdString();
        testsupport::writeRecordedDatabases(root);
        if (HasFatalFailure()) return;
        main = mnemix::DBStorage::open(root / "app.db", true);
        calls = mnemix::DBStorage::open(root / "extras.db", true);
        f.services->mainDb = [this] { return main; };
        f.services->extrasDb = [this] { return calls; };
    }

    struct Outcome {
        std::string output, error;
    };
    Outcome query(const std::string& sql, SQLStep::Database db = SQLStep::Database::main) {
        auto step = std::make_shared<SQLStep>();
        step->setSql(sql);
        step->setDb(db);
        auto w = f.workflow({step});
        const std::string failure = runToEnd(*w);
        EXPECT_EQ(failure, step->errorMsg());
        return {step->output(), failure};
    }
    std::string frameCount() { return query("SELECT count(*) AS n FROM FrameOCR").output; }

    Fixture f;
    QTemporaryDir dir;
    std::shared_ptr<mnemix::sql::DatabasePool> main, calls;
};

TEST_F(SQLStepTest, RowsAsCompactJSONOrAsTextWhereJSONCannotHoldThem) {
    using DB = SQLStep::Database;
    struct Case {
        const char* sql;
        DB db;
        const char* output;
    };
    const Case cases[] = {
        {"SELECT 1 AS a, NULL AS b", DB::main, R"([{"a":1}])"},
        {"SELECT 'x/y' AS p", DB::main, R"([{"p":"x\/y"}])"},
        {"SELECT 2.5 AS r, -7 AS i, 'say \"hi\"' AS t", DB::main, R"([{"i":-7,"r":2.5,"t":"say \"hi\""}])"},
        {"SELECT 1 WHERE 0", DB::main, "[]"},
        {"SELECT NULL AS n", DB::main, "[{}]"},
        {"SELECT 1 AS id, 2 AS ID", DB::main, R"([{"ID":1,"id":1}])"},
        {"SELECT 1 AS x, 2 AS x", DB::main, R"([{"x":1}])"},
        {"SELECT b, 'x' AS t FROM Scratch", DB::main, R"([["b": 3 bytes, "t": "x"]])"},
        {"SELECT NULL AS b, 1e999 AS r", DB::main, R"([["r": inf]])"},
        {"SELECT title, appName FROM FrameOCR", DB::main,
         R"([{"appName":"Editor","title":"Quarterly \"plan\""}])"},
        {"SELECT appName, title FROM Call", DB::extras, R"([{"appName":"Zoom","title":"Budget sync"}])"},
    };
    for (const auto& c : cases) {
        const auto result = query(c.sql, c.db);
        EXPECT_EQ(result.error, "") << c.sql;
        EXPECT_EQ(result.output, c.output) << c.sql;
    }
    // The statement is the expanded text of an earlier step.
    auto sql = std::make_shared<SQLStep>();
    sql->setSql("{OUTPUT 1}");
    auto w = f.workflow({variable("q", "SELECT 'from step 1' AS s"), sql});
    EXPECT_EQ(runToEnd(*w), "");
    EXPECT_EQ(w->output(), R"([{"s":"from step 1"}])");
}

TEST_F(SQLStepTest, OnlyOneReadingStatementReachesTheDatabase) {
    const std::string before = frameCount();
    ASSERT_EQ(before, R"([{"n":1}])");
    const std::string other = (dir.path() + "/other.db").toStdString();
    struct Case {
        std::string sql;
        SQLStep::Database db;
        const char* error;  // a part of the failure
    };
    const Case cases[] = {
        {"DELETE FROM FrameOCR", SQLStep::Database::main, "not authorized"},
        {"UPDATE FrameOCR SET title = 'x'", SQLStep::Database::main, "not authorized"},
        {"ATTACH DATABASE '" + other + "' AS other", SQLStep::Database::main, "not authorized"},
        {"PRAGMA query_only = 0", SQLStep::Database::main, "not authorized"},
        {"SELECT load_extension('libx')", SQLStep::Database::main, "not authorized"},
        {"SELECT 1; SELECT 2", SQLStep::Database::main, "multiple statements"},
        {"SELECT appName FROM Call", SQLStep::Database::main, "no such table: Call"},
        {"INSERT INTO Call (appName) VALUES ('x')", SQLStep::Database::extras, "not authorized"},
        {"Type SQL...", SQLStep::Database::main, "syntax error"},
    };
    for (const auto& c : cases) {
        const auto result = query(c.sql, c.db);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.sql << " gave " << result.error;
        EXPECT_EQ(result.output, "") << c.sql;
    }
    EXPECT_EQ(frameCount(), before);
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(SQLStepTest, AResultPastItsBoundStopsTheStepAndAClosedPoolIsNamed) {
    f.services->sqlResultBytes = 64 * 1024;
    const auto big = query(
        "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT i, 'a line of text' AS t "
        "FROM r");
    EXPECT_NE(big.error.find("larger than"), std::string::npos) << big.error;
    EXPECT_NE(big.error.find("add a LIMIT"), std::string::npos) << big.error;
    EXPECT_EQ(query("SELECT 1 AS a").output, R"([{"a":1}])");

    f.services->extrasDb = [] { return std::shared_ptr<mnemix::sql::DatabasePool>(); };
    EXPECT_EQ(
        query("SELECT 1", SQLStep::Database::extras).error,
        "The call database (extras.db) is not open; start recording once so that it exists, then run the "
        "workflow again.");
}

}  // namespace

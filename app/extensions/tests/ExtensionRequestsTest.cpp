// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <future>

#include "extensions/ExtensionManager.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tavrinox::extensions;
using Clock = std::chrono::steady_clock;

namespace {

// The read-only pools the app queries, on a real database file.
class ExtensionRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const std::string path = dir.filePath("app.db").toStdString();
        {
            auto writer = mnemix::sql::DatabasePool::open(path);
            writer->write([](mnemix::sql::Database& db) {
                db.execute("create table t(i integer, d text, b blob)");
                for (int i = 0; i < 250; ++i)
                    db.execute("insert into t values(" + std::to_string(i) +
                               ", '2024-01-02 03:04:05', x'0102')");
            });
        }
        mnemix::sql::Configuration readOnly;
        readOnly.readonly = true;
        activity = mnemix::sql::DatabasePool::open(path, readOnly);
        ExtensionManager::Configuration c;
        c.resources = dir.path().toStdString();
        c.activityPool = [this] { return activity; };
        c.extrasPool = [] { return std::shared_ptr<mnemix::sql::DatabasePool>(); };
        c.queryDeadline = std::chrono::milliseconds(300);
        manager = std::make_unique<ExtensionManager>(c);
    }
    json run(const json& request) { return *manager->handleBridgeMessage("E", "sql.runSQL", request.dump()); }
    std::string failure(const json& request) {
        try {
            run(request);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    QTemporaryDir dir;
    std::shared_ptr<mnemix::sql::DatabasePool> activity;
    std::unique_ptr<ExtensionManager> manager;
};

TEST_F(ExtensionRequestsTest, RunSQLReadsTheFirstHundredRowsEncoded) {
    const json all = run({{"sql", "select * from t"}});
    ASSERT_EQ(all["result"].size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(all["result"][i]["i"], i);
    // Date-looking text as seconds since 1970, blobs as base64.
    EXPECT_EQ(all["result"][0]["d"], 1704164645.0);
    EXPECT_EQ(all["result"][0]["b"], "AQI=");
    EXPECT_EQ(run({{"sql", "select 1 as a, 2 as a"}})["result"], json::array({{{"a", 2}}}));
    EXPECT_EQ(run({{"sql", "select * from t where i < 0"}})["result"], json::array());
    EXPECT_EQ(run({{"sql", "select null as n, 1.5 as r"}})["result"][0], json({{"n", nullptr}, {"r", 1.5}}));
    // Only exactly "extras" picks the calls database, which is not open here.
    EXPECT_EQ(run({{"sql", "select 1 as a"}, {"db", "Extras"}})["result"][0]["a"], 1);
    EXPECT_EQ(failure({{"sql", "select 1"}, {"db", "extras"}}), "Database not found!");
}

// An answer longer than the bus carries is refused while its rows are
// read, before it was built whole.
TEST_F(ExtensionRequestsTest, RunSQLStopsAnAnswerLargerThanTheBusCarries) {
    EXPECT_EQ(failure({{"sql", "select hex(zeroblob(200000)) as x from t"}}),
              "The answer is larger than the bus carries (8388608 bytes)");
    EXPECT_EQ(run({{"sql", "select hex(zeroblob(20000)) as x from t"}})["result"].size(), 100u);
}

TEST_F(ExtensionRequestsTest, RunSQLOnlyReadsAndStopsRunaways) {
    for (const char* sql : {"insert into t values(1, 'x', null)", "delete from t", "create table u(x)",
                            "attach database '/etc/passwd' as p", "pragma user_version = 5",
                            "pragma journal_mode = delete", "select 1; select 2", "begin"}) {
        EXPECT_NE(failure({{"sql", sql}}), "no error") << sql;
    }
    EXPECT_NE(failure(json::object()), "no error");
    EXPECT_THROW(manager->handleBridgeMessage("E", "sql.runSQL", std::nullopt), ExtensionError);
    EXPECT_THROW(manager->handleBridgeMessage("E", "sql.other", "{}"), ExtensionError);

    const auto begin = Clock::now();
    const std::string stopped = failure(
        {{"sql", "with recursive r(x) as (select 1 union all select x + 1 from r) select count(*) from r"}});
    // By the configured deadline, not the 5 s default.
    EXPECT_NE(stopped.find("ran longer than 300 ms and was stopped"), std::string::npos) << stopped;
    // Stopped at its 0.3 s deadline: not before, nor left to run (the upper
    // bound is a hundred times the deadline).
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(300));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(30));
    // The reader is usable again.
    EXPECT_EQ(run({{"sql", "select count(*) as n from t"}})["result"][0]["n"], 250);
}

TEST_F(ExtensionRequestsTest, RegisterReplacesCapabilitiesWholeAndABadOneChangesNothing) {
    const fs::path extensions = fs::path(dir.path().toStdString()) / "Extensions";
    fs::create_directories(extensions / "one");
    std::ofstream(extensions / "one" / "manifest.json")
        << R"({"id":"ONE","name":"One","description":"","version":"1"})";
    manager->configure([&] { return extensions; }, [] { return true; }, {});
    manager->loadExtensions();
    ASSERT_EQ(manager->privateExtensions().size(), 1u);
    const auto& one = manager->privateExtensions()[0];

    // The handler waits for the main thread, which this test spins.
    const auto registerOn = [&](const std::string& id, const std::string& data) {
        auto result = std::async(std::launch::async, [&, id, data] {
            try {
                manager->handleBridgeMessage(id, "extension.register", data);
                return std::string("OK");
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        });
        while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        return result.get();
    };
    EXPECT_EQ(registerOn("ONE", R"({"capabilities":{"standalone":[{"title":"Go","event":"go"}],"call":[]}})"),
              "OK");
    ASSERT_EQ(one->capabilities().size(), 2u);
    EXPECT_EQ(one->capabilities().at(Extension::Capability::standalone)[0].event, "go");
    for (const char* bad : {R"({"capabilities":{"menu":[]}})", R"({"capabilities":{"call":[{"title":"x"}]}})",
                            R"({"other":1})", "[]"}) {
        EXPECT_NE(registerOn("ONE", bad), "OK") << bad;
        EXPECT_EQ(one->capabilities().size(), 2u) << bad;
    }
    EXPECT_EQ(registerOn("NOBODY", R"({"capabilities":{}})"), "OK");
    EXPECT_EQ(registerOn("ONE", R"({"capabilities":{}})"), "OK");
    EXPECT_TRUE(one->capabilities().empty());
}

}  // namespace

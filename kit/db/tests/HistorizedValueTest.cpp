#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "db/DBStorage.h"
#include "db/HistorizedValue.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

Date at(const char* text) {
    return *sql::dateFromDatabaseString(text);
}

struct HistoryWindow : HasHistory {
    std::int64_t id = 7;
    std::pair<std::string, std::string> historyKey(const std::string& field) const override {
        return {"ApplicationWindow_" + field, std::to_string(id)};
    }
};

class HistorizedValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
    }
    void TearDown() override { setHistorizePool(nullptr); }

    int rows() {
        return pool->read([](sql::Database& db) {
            return sql::fetchValue<int>(db, "SELECT count(*) FROM HistorizedValue").value_or(-1);
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
};

}  // namespace

TEST(HistoryValue, FirstRecordInListOrderStrictlyBeforeTheDate) {
    using V = HistorizedValue<int>;
    const std::vector<V> newestFirst = {V("k", "0", 3, at("2024-05-01 10:02:00")),
                                        V("k", "0", 2, at("2024-05-01 10:01:00")),
                                        V("k", "0", 1, at("2024-05-01 10:00:00"))};
    const std::vector<V> unsorted = {V("k", "0", 1, at("2024-05-01 10:00:00")),
                                     V("k", "0", 3, at("2024-05-01 10:02:00"))};
    const std::vector<V> mixedKeys = {V("other", "0", 9, at("2024-05-01 10:00:00")),
                                      V("k", "0", 1, at("2024-05-01 09:00:00"))};
    struct Case {
        const char* name;
        const std::vector<V>& list;
        const char* date;
        std::optional<int> expected;
    };
    const std::vector<Case> cases = {
        {"between two records", newestFirst, "2024-05-01 10:01:30", 2},
        {"exactly at a record: that one is not yet in force", newestFirst, "2024-05-01 10:01:00", 1},
        {"before the first", newestFirst, "2024-05-01 09:59:59", std::nullopt},
        {"after the last", newestFirst, "2024-05-01 11:00:00", 3},
        {"unsorted list: first qualifying, not latest", unsorted, "2024-05-01 11:00:00", 1},
        {"other keys skipped", mixedKeys, "2024-05-01 11:00:00", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(historyValue(c.list, "k", at(c.date)), c.expected) << c.name;
}

TEST_F(HistorizedValueTest, FetchAllAndFetchLast) {
    pool->write([](sql::Database& db) {
        for (auto [data, stamp] : std::vector<std::pair<int, const char*>>{
                 {1, "2024-05-01 10:00:00"}, {2, "2024-05-01 10:01:00"}, {3, "2024-05-01 10:02:00"}})
            HistorizedValue<int>("k", "0", data, at(stamp)).insert(db);
        HistorizedValue<int>("other", "0", 9, at("2024-05-01 10:01:00")).insert(db);
        // As the web-visit triggers write: no timestamp.
        db.execute(
            "INSERT INTO HistorizedValue (key, value, data, createdAt) VALUES ('k', '0', 4, '2024-05-02 "
            "00:00:00')");
        db.execute(
            "INSERT INTO HistorizedValue (key, value, data, createdAt) VALUES ('t', '5', 'old', '2024-05-02 "
            "00:00:00')");
    });
    pool->read([](sql::Database& db) {
        auto all =
            HistorizedValue<int>::fetchAll(db, "k", at("2024-05-01 10:00:00"), at("2024-05-01 10:02:00"));
        ASSERT_EQ(all.size(), 3u);  // both bounds included, the trigger row never
        EXPECT_EQ(all[0].data, 3);
        EXPECT_EQ(all[2].data, 1);
        EXPECT_EQ(
            HistorizedValue<int>::fetchAll(db, "k", at("2024-05-01 10:00:01"), at("2024-05-01 10:01:59"))
                .size(),
            1u);

        EXPECT_EQ(HistorizedValue<int>::fetchLast(db, "k")->data, 3);
        EXPECT_FALSE(HistorizedValue<int>::fetchLast(db, "none"));
        // Only untimed rows: the trigger row, read with its creation time.
        auto trigger = HistorizedValue<std::string>::fetchLast(db, "t");
        ASSERT_TRUE(trigger);
        EXPECT_EQ(trigger->data, "old");
        EXPECT_EQ(trigger->timestamp, at("2024-05-02 00:00:00"));
        EXPECT_EQ(trigger->value, "5");
    });
}

TEST_F(HistorizedValueTest, CompositeValuesAreStoredAsJSONAndBadDataFailsTheFetch) {
    using Order = std::vector<std::int64_t>;
    pool->write([](sql::Database& db) {
        HistorizedValue<Order>("ApplicationWindow_windowOrder", "0", Order{3, 1, 2},
                               at("2024-05-01 10:00:00"))
            .insert(db);
    });
    pool->read([](sql::Database& db) {
        EXPECT_EQ(sql::fetchValue<std::string>(db, "SELECT data FROM HistorizedValue"), "[3,1,2]");
        auto last = HistorizedValue<Order>::fetchLast(db, "ApplicationWindow_windowOrder");
        ASSERT_TRUE(last);
        EXPECT_EQ(last->data, (Order{3, 1, 2}));
    });
    pool->write([](sql::Database& db) { db.execute("UPDATE HistorizedValue SET data = 'not json'"); });
    pool->read([](sql::Database& db) {
        EXPECT_THROW(HistorizedValue<Order>::fetchLast(db, "ApplicationWindow_windowOrder"),
                     sql::DatabaseError);
    });
}

TEST(HistorizedValueRecord, Description) {
    HistorizedValue<int> v("ApplicationWindow_windowOrder", "0", 1, at("2024-05-01 10:00:00.250"));
    EXPECT_EQ(v.description(), "HistorizedValue: ApplicationWindow_windowOrder 0 2024-05-01 10:00:00 +0000");
}

TEST_F(HistorizedValueTest, HistorizeWritesWhereTheCallerIs) {
    const HistoryWindow window;
    const Date when = at("2024-05-01 10:00:00");

    // Given a handle: inside the caller's transaction, undone with it.
    EXPECT_THROW(pool->write([&](sql::Database& db) {
        historize(window, "title", std::string("a"), &db, when);
        throw std::runtime_error("caller fails");
    }),
                 std::runtime_error);
    EXPECT_EQ(rows(), 0);

    // Inside a write that marked its database: the same transaction, no
    // second write on the pool.
    setHistorizePool(pool);
    pool->write([&](sql::Database& db) {
        CurrentDatabase current(db);
        historize(window, "title", std::string("b"), nullptr, when);
    });
    EXPECT_EQ(rows(), 1);

    // Inside a write without the mark: an error, never a wait for itself.
    EXPECT_THROW(
        pool->write([&](sql::Database&) { historize(window, "title", std::string("c"), nullptr, when); }),
        sql::DatabaseError);
    EXPECT_EQ(rows(), 1);

    // Outside any write: one write of the pool.
    historize(window, "title", std::string("d"), nullptr, when);
    EXPECT_EQ(rows(), 2);
    pool->read([&](sql::Database& db) {
        auto last = HistorizedValue<std::string>::fetchAll(db, "ApplicationWindow_title", when, when);
        ASSERT_EQ(last.size(), 2u);
        EXPECT_EQ(last[0].value, "7");
    });

    setHistorizePool(nullptr);
    EXPECT_THROW(historize(window, "title", std::string("e"), nullptr, when), HistorizeError);
}

TEST(HistorizedValueMigration, StepDropsAnOlderTableAndCreatesTheIndices) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("app.db").toStdString();
    auto pool = DBStorage::open(file, false);
    ASSERT_TRUE(pool);
    pool->read([](sql::Database& db) {
        auto columns = db.columns("HistorizedValue");
        std::vector<std::string> names;
        for (auto& c : columns) names.push_back(c.name);
        EXPECT_EQ(names, (std::vector<std::string>{"id", "createdAt", "key", "value", "data", "timestamp"}));
        EXPECT_EQ(sql::fetchValues<std::string>(
                      db,
                      "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'HistorizedValue' "
                      "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
                  (std::vector<std::string>{"HistorizedValue_Key", "HistorizedValue_Value", "kt"}));
    });
}

// test-batch: alone
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "WindowTestSupport.h"
#include "db/ApplicationWindowDB.h"
#include "sql/Row.h"

using namespace mnemix;
using windowtest::at;
using windowtest::entry;

namespace {

class LostWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.migrateWindows();
        store.addRun(1, 1, 100);
    }

    std::int64_t addRow(std::uint32_t number, Date first, std::optional<std::int64_t> state = std::nullopt) {
        ApplicationWindowDB row(entry(number, QString("w"), QRectF(0, 0, 10, 10)), 0, first, 1);
        row.refresh(entry(number, QString("w"), QRectF(0, 0, 10, 10)), 0, first);
        row.state = state;
        store.pool->write([&](sql::Database& db) { row.insert(db); });
        return *row.id;
    }
    std::optional<std::int64_t> stateOf(std::int64_t id) {
        return store.pool->read([&](sql::Database& db) {
            return sql::Row::fetchOne(db, "select state from ApplicationWindow where id = ?", {id})
                ->get<std::int64_t>(0);
        });
    }

    windowtest::WindowDatabase store;
    const Date boot = at(0);
};

TEST_F(LostWindowsTest, SettlesTheRowsOfThePreviousRun) {
    struct Row {
        const char* label;
        std::uint32_t number;
        double firstSeen;
        std::optional<std::int64_t> state;
        std::optional<std::int64_t> expectedState;
    };
    // Current windows: 20 and 22 of pid 100, 23 of another process.
    const std::vector<Row> rows = {
        {"a second before boot", 20, -1, std::nullopt, 1},
        {"before boot, already closed", 21, -5, 2, 2},
        {"at boot, still there", 20, 0, std::nullopt, std::nullopt},
        {"after boot, still there (read last)", 20, 5, std::nullopt, std::nullopt},
        {"after boot, gone", 24, 5, std::nullopt, 1},
        {"after boot, number reused by another process", 23, 5, std::nullopt, 1},
        {"after boot, lost earlier", 22, 5, 1, 1},
        {"before boot, second", 25, -100, std::nullopt, 1},
        {"before boot, third", 26, -200, std::nullopt, 1},
    };
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) ids.push_back(addRow(r.number, at(r.firstSeen), r.state));

    std::map<std::uint32_t, std::shared_ptr<ApplicationWindowDB>> table;
    std::vector<std::int64_t> handedOver;
    testsupport::LogCapture log;
    store.pool->write([&](sql::Database& db) {
        ApplicationWindowDB::markLostWindows(
            db,
            {entry(20, QString("w"), QRectF()), entry(22, QString("w"), QRectF()),
             entry(23, QString("w"), QRectF(), true, 555)},
            boot, [&](std::uint32_t number, std::shared_ptr<ApplicationWindowDB> w) {
                handedOver.push_back(*w->id);
                table[number] = std::move(w);
            });
    });

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(stateOf(ids[i]), rows[i].expectedState);
    }
    // Both open rows of window 20 since the boot are handed over; the one
    // read last stays in the table.
    EXPECT_EQ(handedOver, (std::vector<std::int64_t>{ids[2], ids[3]}));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[20]->id, ids[3]);
    EXPECT_FALSE(table[20]->state);
    EXPECT_TRUE(log.contains("loadState 3 windows where marked lost."));
}

TEST_F(LostWindowsTest, NothingMarkedLogsNothingAndEmptyListLosesAll) {
    const auto id = addRow(20, at(10));
    testsupport::LogCapture log;
    store.pool->write([&](sql::Database& db) {
        ApplicationWindowDB::markLostWindows(db, {}, boot, [](std::uint32_t, auto) { FAIL(); });
    });
    EXPECT_FALSE(log.contains("loadState"));
    EXPECT_EQ(stateOf(id), 1);
}

}  // namespace

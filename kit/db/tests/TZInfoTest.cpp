#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>
#include <string>
#include <vector>

#include "common/DateFormatting.h"
#include "db/DBStorage.h"
#include "db/TZInfo.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

Date zoneAt(const char* text) {
    return *sql::dateFromDatabaseString(text);
}

QTimeZone zone(const char* id) {
    const QTimeZone z{QByteArray(id)};
    EXPECT_TRUE(z.isValid()) << id;
    return z;
}

class TZInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
    }
    void record(const char* zoneId, const char* date) {
        const QTimeZone z = zone(zoneId);
        pool->writeWithoutTransaction([&](sql::Database& db) { TZInfo::record(db, z, zoneAt(date)); });
    }
    std::vector<TZInfo> stored() {
        return pool->read(
            [](sql::Database& db) { return TZInfo::fetchAll(db, "SELECT * FROM TZInfo ORDER BY id"); });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
};

}  // namespace

TEST_F(TZInfoTest, OnlyAChangeFromTheLastRowIsStored) {
    testing::internal::CaptureStdout();
    record("Europe/Berlin", "2024-01-10 10:00:00");
    record("Europe/Berlin", "2024-01-10 11:00:00");
    record("Asia/Tokyo", "2024-01-10 12:00:00");
    record("Europe/Berlin", "2024-01-10 13:00:00");
    const std::string out = testing::internal::GetCapturedStdout();
    auto rows = stored();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].identifier, "Europe/Berlin");
    EXPECT_EQ(rows[1].identifier, "Asia/Tokyo");
    EXPECT_EQ(rows[1].secondsFromGMT, 9 * 3600);
    EXPECT_EQ(rows[2].identifier, "Europe/Berlin");
    EXPECT_EQ(rows[2].date, zoneAt("2024-01-10 13:00:00"));
    EXPECT_EQ(out,
              rows[0].description() + "\n" + rows[1].description() + "\n" + rows[2].description() + "\n");
    EXPECT_EQ(rows[0].description(), asDate(rows[0].date) + " TZInfo: identifier:Europe/Berlin");
}

TEST_F(TZInfoTest, ADaylightSavingSwitchIsAChange) {
    record("Europe/Berlin", "2024-03-30 12:00:00");
    record("Europe/Berlin", "2024-04-01 12:00:00");
    auto rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].secondsFromGMT, 3600);
    EXPECT_EQ(rows[0].daylightSavingTimeOffset, 0.0);
    EXPECT_EQ(rows[1].secondsFromGMT, 7200);
    EXPECT_EQ(rows[1].daylightSavingTimeOffset, 3600.0);
}

TEST_F(TZInfoTest, RowsDatedAfterNowAreNotCompared) {
    // Written while the clock was ahead.
    pool->write([](sql::Database& db) {
        TZInfo(zoneAt("2030-01-01 00:00:00"), "Europe/Berlin", 3600, 0).insert(db);
        TZInfo(zoneAt("2024-01-01 00:00:00"), "Asia/Tokyo", 9 * 3600, 0).insert(db);
    });
    record("Asia/Tokyo", "2024-01-10 10:00:00");  // same as the last row up to now
    EXPECT_EQ(stored().size(), 2u);
    record("Europe/Berlin", "2024-01-10 11:00:00");  // the future row does not count as the last one
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(TZInfoTest, ErrorsArePrintedAndSwallowed) {
    pool->write([](sql::Database& db) { db.execute("DROP TABLE TZInfo"); });
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(record("Europe/Berlin", "2024-01-10 10:00:00"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no such table: TZInfo"), std::string::npos);
}

TEST(TZInfoValue, EqualityIgnoresTheDate) {
    const TZInfo a(zoneAt("2024-01-01 00:00:00"), "Europe/Berlin", 3600, 0);
    EXPECT_EQ(a, TZInfo(zoneAt("2025-01-01 00:00:00"), "Europe/Berlin", 3600, 0));
    EXPECT_FALSE(a == TZInfo(a.date, "Europe/Paris", 3600, 0));
    EXPECT_FALSE(a == TZInfo(a.date, "Europe/Berlin", 7200, 0));
    EXPECT_FALSE(a == TZInfo(a.date, "Europe/Berlin", 3600, 3600));
}

TEST(TZInfoValue, SystemZoneHasAnIdentifier) {
    const TZInfo now(QTimeZone::systemTimeZone(), Date::now());
    EXPECT_FALSE(now.identifier.empty());
}

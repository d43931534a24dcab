// test-labels:
#include <gtest/gtest.h>
#include <time.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "overview/DailyOverviewData.h"
#include "db/DBStorage.h"
#include "sql/DatabasePool.h"
#include "sql/DateCodec.h"

namespace {

using mnemix::Date;
using tavrinox::DailyOverviewData;

Date utc(const char* text) {
    return *mnemix::sql::dateFromDatabaseString(text);
}

std::int64_t ticks(Date date) {
    return static_cast<std::int64_t>(date.timeIntervalSince1970() * 600.0);
}

// Berlin, where 2024-03-31 has 23 hours: its local midnight is 23:00 UTC
// the day before, the next one 22:00 UTC.
class DailyOverviewDataTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        testing::internal::CaptureStdout();
        pool = mnemix::DBStorage::open(dir.filePath("app.db").toStdString(), false);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(pool);
    }

    DailyOverviewData make(Date day) {
        DailyOverviewData out;
        bool called = false;
        tavrinox::makeDailyOverviewData(
            day,
            [&](DailyOverviewData data) {
                called = true;
                out = std::move(data);
            },
            pool);
        EXPECT_TRUE(called);  // before returning
        return out;
    }

    void inputAt(const std::vector<Date>& buckets) {
        pool->write([&](mnemix::sql::Database& db) {
            db.execute("DELETE FROM UserInputEventsBy10Min");
            for (Date bucket : buckets)
                db.execute("INSERT INTO UserInputEventsBy10Min (date, count) VALUES (?, 3)", {bucket});
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<mnemix::sql::DatabasePool> pool;
    const Date dayStart = utc("2024-03-30 23:00:00.000");
    const Date nextDay = utc("2024-03-31 22:00:00.000");
    const Date dayStartPlus24h = utc("2024-03-31 23:00:00.000");
};

}  // namespace

TEST_F(DailyOverviewDataTest, TheDayStartsAtLocalMidnight) {
    EXPECT_EQ(tavrinox::startOfDay(utc("2024-03-31 12:34:56.000")), dayStart);
    EXPECT_EQ(tavrinox::startOfDay(dayStart), dayStart);
    EXPECT_EQ(tavrinox::startOfDay(nextDay), nextDay);
    const DailyOverviewData data = make(utc("2024-03-31 15:00:00.000"));
    EXPECT_EQ(data.date, dayStart);
    EXPECT_EQ(data.overallScore, 2467);
    EXPECT_TRUE(data.frames.empty());
}

// The minutes count 144 ten-minute parts from the day's start, a fixed 24
// hours also on this 23-hour day.
TEST_F(DailyOverviewDataTest, ActiveMinutesTable) {
    std::vector<Date> everyBucket;
    for (int i = 0; i < 144; ++i) everyBucket.push_back(dayStart.addingTimeInterval(600.0 * i));
    struct Case {
        const char* name;
        std::vector<Date> buckets;
        std::int64_t minutes;
    };
    const std::vector<Case> cases = {
        {"no input", {}, 0},
        {"input in every part", everyBucket, 1440},
        {"the first part", {dayStart}, 10},
        {"just before the day", {dayStart.addingTimeInterval(-600)}, 0},
        {"the hour after the calendar day still counts", {nextDay.addingTimeInterval(1800)}, 10},
        {"the 24 hours' end does not", {dayStartPlus24h}, 0},
        {"two parts", {dayStart.addingTimeInterval(3600), dayStart.addingTimeInterval(7200)}, 20},
    };
    for (const auto& c : cases) {
        inputAt(c.buckets);
        EXPECT_EQ(make(dayStart).totalMinutes, c.minutes) << c.name;
    }
}

TEST_F(DailyOverviewDataTest, LocationsLastVisitedInTheDayNewestListedFirst) {
    pool->write([&](mnemix::sql::Database& db) {
        db.execute(
            "INSERT INTO VisitedLocation (id, lastVisitAt, name) VALUES "
            "('before', '2024-03-30 22:59:59.000', 'Before'), "
            "('atStart', '2024-03-30 23:00:00.000', 'At the start'), "
            "('never', NULL, 'Never'), "
            "('noon', '2024-03-31 10:00:00.000', 'Noon'), "
            "('afterMidnight', '2024-03-31 22:30:00.000', 'After the calendar day'), "
            "('atEnd', '2024-03-31 23:00:00.000', 'At the end')");
    });
    std::vector<std::string> ids;
    for (const auto& place : make(dayStart).locations) ids.push_back(place.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"afterMidnight", "noon", "atStart"}));
}

TEST_F(DailyOverviewDataTest, DayFramesTable) {
    const std::int64_t start = ticks(dayStart), next = ticks(nextDay), hour = 600 * 3600;
    struct Case {
        const char* name;
        Date date;
        std::vector<std::int64_t> frames;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"no frames", dayStart, {}, {}},
        {"only before", dayStart, {start - 2, start - 1}, {}},
        {"only after", dayStart, {next, next + 1}, {}},
        {"around but none inside", dayStart, {start - 1, next}, {}},
        {"start included, next day's start excluded",
         dayStart,
         {start - 1, start, next - 1, next},
         {start, next - 1}},
        {"a date mid-day starts there and ends at midnight",
         dayStart.addingTimeInterval(5 * 3600),
         {start + hour, start + 6 * hour, start + 22 * hour, next + 1},
         {start + 6 * hour, start + 22 * hour}},
        {"the 23rd hour is the next day's", dayStart, {start, start + 23 * hour}, {start}},
    };
    for (const auto& c : cases) {
        DailyOverviewData data;
        data.date = c.date;
        data.frames = c.frames;
        EXPECT_EQ(data.dayFrames(), c.expected) << c.name;
    }
}

// The recordings and visual search windows' queries: the focused-window
// search and the time scales that group frames into named segments.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/DateFormatting.h"
#include "db/FocusedWindow.h"
#include "db/MainMigrations.h"
#include "recordings/FrameList.h"
#include "recordings/TimeLineScale.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"
#include "tests/support/ZoneChild.h"

using namespace tavrinox;
using mnemix::Date;

namespace {

// 2023-11-14 22:13:20 UTC and later.
Date at(double seconds) {
    return Date::fromTimeIntervalSince1970(1700000000.0 + seconds);
}

class FrameListTest : public ::testing::Test {
protected:
    void SetUp() override {
        mnemix::sql::Configuration config;
        config.acceptsDoubleQuotedStringLiterals = true;
        pool = mnemix::sql::DatabasePool::open(dir.filePath("app.db").toStdString(), config);
        pool->write([](mnemix::sql::Database& db) {
            db.execute("CREATE TABLE \"ApplicationMonitorHeartbeat\" (\"id\" INTEGER, \"aliveAt\" DATETIME)");
        });
        mnemix::MainMigrations migrations;
        mnemix::FocusedWindow::registerMigrations(migrations);
        migrations.migrator().migrate(*pool);
    }

    void insert(std::optional<Date> startedAt, const std::string& app, std::optional<std::string> title = {}) {
        using mnemix::sql::DatabaseValue;
        using mnemix::sql::DatabaseValueConvertible;
        pool->write([&](mnemix::sql::Database& db) {
            mnemix::sql::Row::fetchAll(
                db, "insert into FocusedWindow (applicationName, windowTitle, startedAt) values (?, ?, ?)",
                {DatabaseValue::text(app), title ? DatabaseValue::text(*title) : DatabaseValue(),
                 startedAt ? DatabaseValueConvertible<Date>::toDatabaseValue(*startedAt) : DatabaseValue()});
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<mnemix::sql::DatabasePool> pool;
};

}  // namespace

TEST_F(FrameListTest, KeepsTheNewest1001MatchesAfterTheFirstFrame) {
    for (int i = 0; i < 1005; ++i) insert(at(100 + i), "Editor", "notes " + std::to_string(i));
    insert(at(10), "Editor", "before the first frame");
    insert(std::nullopt, "Editor", "no start");
    insert(at(5000), "Browser", "other");
    FrameList list(pool);
    list.search("Editor", at(50));
    ASSERT_EQ(list.frames().size(), 1001u);
    EXPECT_EQ(list.frames().front().date, at(100 + 1004)) << "newest first";
    EXPECT_EQ(list.frames().back().date, at(100 + 4));
    for (const auto& frame : list.frames()) EXPECT_NE(frame.title, "before the first frame");

    list.search("\"unbalanced", at(50));
    EXPECT_TRUE(list.frames().empty()) << "a rejected expression fails";
    list.search("Browser", std::nullopt);
    EXPECT_TRUE(list.frames().empty()) << "no recorded frame: nothing to bound by";

    list.search("Browser", at(50));
    ASSERT_EQ(list.frames().size(), 1u);
    EXPECT_EQ(list.frames()[0].description(), mnemix::asDate(at(5000)) + "\nBrowser\nother\n?");
    EXPECT_NE(std::string(FrameList::query).find("\n    \norder by\n"), std::string::npos);
}

TEST(TimeLineScaleTest, TheEightScalesAndWhereAFrameLands) {
    const auto& scales = TimeLineScale::defaultScales();
    ASSERT_EQ(scales.size(), 8u);
    const char* titles[] = {"Day", "All", "Hour", "Month", "Week", "Hour of the Day", "Day of the Week", "Filtered"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(scales[i]->title, titles[i]);

    // 1970-01-01 12:00 UTC, a Thursday.
    const std::int64_t noon = 12 * 3600 * 600;
    const Date from = Date::fromTimeIntervalSince1970(0), to = Date::fromTimeIntervalSince1970(86399);
    const auto landsIn = [&](const TimeLineScale& scale) {
        for (const auto& segment : scale.setUpSegments(from, to, std::vector<std::int64_t>{noon}, std::nullopt))
            if (!segment->frames.empty()) return segment->name;
        return std::string("<none>");
    };
    EXPECT_EQ(landsIn(*scales[6]), "Thursday ");
    EXPECT_EQ(landsIn(*scales[5]), "12");
    EXPECT_EQ(scales[5]->setUpSegments(from, to, std::nullopt, std::nullopt).size(), 24u);
    EXPECT_EQ(landsIn(*scales[1]), "All");
    EXPECT_TRUE(scales[7]->setUpSegments(from, to, std::vector<std::int64_t>{noon}, std::nullopt).empty());
}

// Run one hour east of UTC by the test below.
TEST(TimeLineScaleTest, DISABLED_DaySegmentsOneHourEast) {
    const TimeLineScale day("Day", TimeLineScale::Scaling::day, 86400);
    const Date from = Date::fromTimeIntervalSinceReferenceDate(0);            // 2001-01-01 00:00 UTC
    const Date to = Date::fromTimeIntervalSinceReferenceDate(2 * 86400 + 600);
    // A frame at 23:59:59 UTC on the first day, and one outside the range.
    const std::int64_t lastSecond =
        static_cast<std::int64_t>((Date::referenceSince1970 + 86399) * 600.0);
    const auto segments = day.setUpSegments(from, to, std::vector<std::int64_t>{lastSecond, 0}, std::nullopt);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0]->name, "01-03-2001 01:00:00");
    EXPECT_EQ(segments[2]->name, "01-01-2001 01:00:00");
    EXPECT_EQ(segments[2]->frames, std::vector<std::int64_t>{lastSecond});
    EXPECT_TRUE(segments[0]->frames.empty());
    EXPECT_TRUE(day.makeSegments(to, from).empty());
    const TimeLineScale hour("Hour", TimeLineScale::Scaling::hour, 3600);
    EXPECT_TRUE(hour.makeSegments(to, from).empty());
    const TimeLineScale zero("Broken", TimeLineScale::Scaling::hour, 0);
    EXPECT_FALSE(zero.makeSegments(from, from).empty()) << "a zero step does not divide by zero";

    const TimeLineScale month("Month", TimeLineScale::Scaling::month, 86400);
    const auto months = month.makeSegments(from, to);
    ASSERT_EQ(months.size(), 12u);
    EXPECT_EQ(months[0]->name, "00");
    EXPECT_EQ(months[0]->indices.size(), 3u);
}

TEST(TimeLineScaleTest, DaySegmentsAreLatestFirstNamedInLocalTimeAndEmptyWhenReversed) {
    EXPECT_TRUE(testsupport::runInChild("TimeLineScaleTest.DISABLED_DaySegmentsOneHourEast", "UTC-1", "C.UTF-8"));
}

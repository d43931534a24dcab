// test-labels:
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "edgedb/SpaceActivations.h"
#include "sql/DatabasePool.h"

using namespace tavrinox;
using mnemix::Date;

namespace {

Date at(double seconds) {
    return Date::fromTimeIntervalSince1970(1'700'000'000 + seconds);
}

// A desktop-space database as the outside integration keeps it.
std::shared_ptr<mnemix::sql::DatabasePool> spaceDatabase(const QTemporaryDir& dir, bool withMetadata = true) {
    auto pool = mnemix::sql::DatabasePool::open(dir.filePath("spaces.sqlite").toStdString());
    pool->write([&](mnemix::sql::Database& db) {
        db.execute(
            "CREATE TABLE SpaceActivation (id INTEGER PRIMARY KEY, persistentID TEXT NOT NULL, displayID "
            "TEXT, "
            "appLaunchID TEXT, startDate TEXT NOT NULL, endDate TEXT)");
        if (withMetadata) db.execute("CREATE TABLE SpaceMetadata (persistentID TEXT PRIMARY KEY, name TEXT)");
        return 0;
    });
    return pool;
}

// Each space's activations ascending; the space active last comes first.
TEST(SpaceActivations, GroupedBySpaceMostRecentlyActiveFirst) {
    QTemporaryDir dir;
    auto pool = spaceDatabase(dir);
    pool->write([](mnemix::sql::Database& db) {
        db.execute(
            "INSERT INTO SpaceMetadata VALUES ('0000000a-0000-4000-8000-000000000000', 'Work'), "
            "('0000000b-0000-4000-8000-000000000000', NULL), ('0000000c-0000-4000-8000-000000000000', "
            "'Music')");
        db.execute(
            "INSERT INTO SpaceActivation (persistentID, displayID, startDate, endDate) VALUES "
            "('0000000a-0000-4000-8000-000000000000', 'd1', '2023-11-14 22:15:00.000', '2023-11-14 "
            "22:20:00.000'),"
            "('0000000b-0000-4000-8000-000000000000', 'd1', '2023-11-14 22:30:00.000', NULL),"
            "('0000000a-0000-4000-8000-000000000000', 'd1', '2023-11-14 22:10:00.000', '2023-11-14 "
            "22:12:00.000'),"
            "('0000000c-0000-4000-8000-000000000000', 'd2', '2023-11-14 22:25:00.000', '2023-11-14 "
            "22:26:00.000'),"
            // No metadata row: the join leaves it out.
            "('0000000d-0000-4000-8000-000000000000', 'd2', '2023-11-14 22:40:00.000', NULL)");
        return 0;
    });
    const auto spaces = readSpaceActivationTimes(pool);
    ASSERT_EQ(spaces.size(), 3u);
    EXPECT_EQ(spaces[0].activations.front().persistentID, "0000000b-0000-4000-8000-000000000000");
    EXPECT_FALSE(spaces[0].activations.front().name.has_value());
    EXPECT_FALSE(spaces[0].activations.front().endDate.has_value());
    EXPECT_EQ(spaces[1].activations.front().persistentID, "0000000c-0000-4000-8000-000000000000");
    ASSERT_EQ(spaces[2].activations.size(), 2u);
    EXPECT_EQ(spaces[2].activations[0].name, "Work");
    EXPECT_LT(spaces[2].activations[0].startDate, spaces[2].activations[1].startDate);
}

TEST(SpaceActivations, NoDatabaseOrAFailingReadGivesNoSpaces) {
    EXPECT_TRUE(readSpaceActivationTimes(nullptr).empty());
    QTemporaryDir dir;
    EXPECT_TRUE(readSpaceActivationTimes(spaceDatabase(dir, false)).empty());
}

TEST(SpaceActivations, GroupingKeepsEveryActivation) {
    std::vector<SpaceActivation> activations;
    for (const auto& [space, start] :
         std::vector<std::pair<std::string, double>>{{"X", 50}, {"Y", 10}, {"X", 5}, {"Y", 60}, {"Z", 30}}) {
        SpaceActivation a;
        a.persistentID = space;
        a.startDate = at(start);
        activations.push_back(a);
    }
    const auto groups = groupSpaceActivations(activations);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].activations.back().startDate, at(60));  // Y
    EXPECT_EQ(groups[1].activations.back().startDate, at(50));  // X
    EXPECT_EQ(groups[2].activations.back().startDate, at(30));  // Z
    EXPECT_EQ(groups[1].activations.front().startDate, at(5));
    EXPECT_TRUE(groupSpaceActivations({}).empty());
}

}  // namespace

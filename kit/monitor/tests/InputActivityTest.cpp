#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/EventExtensions.h"
#include "db/DBStorage.h"
#include "db/DataMigration.h"
#include "monitor/AsyncWrites.h"
#include "monitor/HIDEvent.h"
#include "monitor/SystemNotification.h"
#include "monitor/UserInputActivityInfo.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

Date activityAt(const char* text) {
    return *sql::dateFromDatabaseString(text);
}

class InputActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout();  // the rebuild's progress lines
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(pool);
    }

    void insert(const char* date, const char* type) {
        pool->write([&](sql::Database& db) { HIDEvent(activityAt(date), type, std::nullopt).insert(db); });
    }
    void update(bool clearFirst = false) {
        pool->write([&](sql::Database& db) {
            UserInputActivityInfo::update(UserInputActivityInfo::tenMinuteTable, 600, clearFirst, db);
            UserInputActivityInfo::update(UserInputActivityInfo::minuteTable, 60, clearFirst, db);
        });
    }
    std::map<std::string, std::int64_t> table(const char* name) {
        std::map<std::string, std::int64_t> out;
        pool->read([&](sql::Database& db) {
            for (auto& r : sql::Row::fetchAll(db, std::string("select date, count from ") + name))
                out[*r.get<std::string>("date")] = *r.get<std::int64_t>("count");
        });
        return out;
    }
    std::vector<std::string> schemaNames(const char* type) {
        return pool->read([&](sql::Database& db) {
            return sql::fetchValues<std::string>(
                db,
                "select name from sqlite_master where type = ? and name not like 'sqlite_%' order by name",
                {type});
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
};

}  // namespace

TEST_F(InputActivityTest, MigrationsCreateTheTablesAndIndexes) {
    const auto indexes = schemaNames("index");
    for (const char* name : {"HIDEventDateType", "SystemNotification_on_date",
                             "UserInputEventsBy10Min_on_date", "UserInputEventsBy1Min_on_date"})
        EXPECT_NE(std::find(indexes.begin(), indexes.end(), name), indexes.end()) << name;
    EXPECT_EQ(std::find(indexes.begin(), indexes.end(), "HIDEvent_on_date"), indexes.end());
    const auto ids = DBStorage::mainMigrator().registeredIdentifiers();
    for (const char* id : {"HIDEvent0", "HIDEvent1", "SystemNotification0", "UserInputActivityInfo0",
                           "UserInputActivityInfo1.1"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
}

TEST_F(InputActivityTest, NotificationsAndEventsAreStoredAsynchronouslyInOrder) {
    Notification bare{"com.apple.screenIsLocked", std::nullopt};
    RunningApplication app(42, "editor", "Editor", "/usr/share/applications/editor.desktop");
    Notification withApp{"NSWorkspaceDidLaunchApplicationNotification",
                         std::map<std::string, std::any>{{NSWorkspaceApplicationKey, app}}};
    const Date before = Date::now();
    SystemNotification::store(bare, pool);
    SystemNotification::store(bare, pool);
    SystemNotification::store(withApp, pool);

    InputEvent key;
    key.type = EventType{EventType::keyDown};
    key.timestamp = systemUptime();
    key.keyCode = 38;
    key.characters = "Zq";
    key.charactersIgnoringModifiers = "zq";
    key.location = QPointF(3, 4);
    HIDEvent::store(HIDEvent::from(key), pool);
    AsyncWrites::shared().drain();

    const auto rows = pool->read([](sql::Database& db) {
        return SystemNotification::fetchAll(db, "select * from SystemNotification order by id");
    });
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].type, "com.apple.screenIsLocked");
    EXPECT_GE(rows[0].date.sinceReference, before.sinceReference - 0.001);
    EXPECT_EQ(rows[0].data, "name = com.apple.screenIsLocked");  // filled without user information
    EXPECT_NE(rows[2].data->find("pid=42"), std::string::npos);
    EXPECT_EQ(rows[0].description().substr(rows[0].description().find(' ', 11)),
              " SystemNotification: com.apple.screenIsLocked");

    const auto events = pool->read([](sql::Database& db) { return HIDEvent::fetchAll(db); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "keyDown");
    ASSERT_TRUE(events[0].data);
    for (const char* secret : {"Zq", "zq", "38", "chars", "keyCode"})
        EXPECT_EQ(events[0].data->find(secret), std::string::npos) << secret << " in " << *events[0].data;
}

TEST_F(InputActivityTest, BucketsCountTheFourDownTypesFromTheNewestBucketOn) {
    insert("2024-03-01 10:00:00.000", "keyDown");
    insert("2024-03-01 10:09:59.999", "leftMouseDown");
    insert("2024-03-01 10:09:59.999", "keyUp");  // journaled, never counted
    insert("2024-03-01 10:10:00.000", "otherMouseDown");
    insert("2024-03-01 10:10:30.000", "rightMouseDown");
    insert("2024-03-01 10:10:31.000", "scrollWheel");
    insert("2017-12-31 23:59:59.000", "keyDown");  // before 2018: never counted
    update();
    using Counts = std::map<std::string, std::int64_t>;
    EXPECT_EQ(table("UserInputEventsBy10Min"),
              (Counts{{"2024-03-01 10:00:00", 2}, {"2024-03-01 10:10:00", 2}}));
    EXPECT_EQ(table("UserInputEventsBy1Min"),
              (Counts{{"2024-03-01 10:00:00", 1}, {"2024-03-01 10:09:00", 1}, {"2024-03-01 10:10:00", 2}}));

    // A second refresh without new events changes nothing.
    update();
    EXPECT_EQ(table("UserInputEventsBy10Min"),
              (Counts{{"2024-03-01 10:00:00", 2}, {"2024-03-01 10:10:00", 2}}));

    // The newest bucket is recounted; an older one is not, until a rebuild.
    insert("2024-03-01 10:15:00.000", "keyDown");
    insert("2024-03-01 10:05:00.000", "keyDown");
    update();
    EXPECT_EQ(table("UserInputEventsBy10Min"),
              (Counts{{"2024-03-01 10:00:00", 2}, {"2024-03-01 10:10:00", 3}}));
    insert("2099-01-01 00:00:00.000", "keyDown");  // from the future: dropped by the rebuild
    testing::internal::CaptureStdout();
    pool->write([](sql::Database& db) { UserInputActivityInfo::rebuild(db); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rebuilding UserInputActivityInfo...\ndone.\n");
    EXPECT_EQ(table("UserInputEventsBy10Min"),
              (Counts{{"2024-03-01 10:00:00", 3}, {"2024-03-01 10:10:00", 3}}));
    EXPECT_EQ(pool->read([](sql::Database& db) {
        return sql::fetchValue<int>(db, "select count(*) from HIDEvent");
    }),
              9);

    pool->write([](sql::Database& db) {
        EXPECT_THROW(UserInputActivityInfo::update("HIDEvent; drop table HIDEvent", 60, true, db),
                     std::invalid_argument);
    });
}

TEST_F(InputActivityTest, IncrementalUpdatesEqualOneRebuildForRandomStreams) {
    std::mt19937 random(7);
    const char* types[] = {"keyDown",        "keyUp",          "leftMouseDown",
                           "rightMouseDown", "otherMouseDown", "scrollWheel"};
    double t = activityAt("2024-03-01 08:00:00").timeIntervalSince1970();
    for (int round = 0; round < 12; ++round) {
        const int n = static_cast<int>(random() % 20);
        pool->write([&](sql::Database& db) {
            for (int i = 0; i < n; ++i) {
                t += (random() % 90000) / 1000.0;
                HIDEvent(Date::fromTimeIntervalSince1970(t), types[random() % 6], std::nullopt).insert(db);
            }
        });
        update();
    }
    const auto incremental10 = table("UserInputEventsBy10Min");
    const auto incremental1 = table("UserInputEventsBy1Min");
    ASSERT_FALSE(incremental10.empty());
    testing::internal::CaptureStdout();
    pool->write([](sql::Database& db) { UserInputActivityInfo::rebuild(db); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(table("UserInputEventsBy10Min"), incremental10);
    EXPECT_EQ(table("UserInputEventsBy1Min"), incremental1);
}

TEST_F(InputActivityTest, RefreshSeesEveryEventQueuedBeforeIt) {
    for (int i = 0; i < 50; ++i)
        HIDEvent::store(
            HIDEvent(activityAt("2024-03-01 10:00:00").addingTimeInterval(i), "keyDown", std::nullopt), pool);
    UserInputActivityInfo::refresh(*pool);
    EXPECT_EQ(table("UserInputEventsBy10Min"),
              (std::map<std::string, std::int64_t>{{"2024-03-01 10:00:00", 50}}));

    UserInputActivityInfo info(pool);
    info.loadTenMinuteData();
    info.load1MinuteData();
    EXPECT_EQ(info.tenMinuteData.size(), 1u);
    EXPECT_EQ(info.minuteData.at(activityAt("2024-03-01 10:00:00")), 50);
}

TEST(UserInputActivityIntervalsTest, ValuesPerPart) {
    const Date ten = activityAt("2024-03-01 10:00:00");
    auto minutes = [&](double m) { return ten.addingTimeInterval(m * 60); };
    struct Case {
        const char* behaviour;
        std::map<Date, std::int64_t> buckets;
        Date start, end;
        int bpi;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"no parts", {{ten, 4}}, ten, minutes(60), 0, {}},
        {"negative parts", {{ten, 4}}, ten, minutes(60), -3, {}},
        {"empty journal gives zeros", {}, ten, minutes(30), 3, {0, 0, 0}},
        {"busiest part is one", {{ten, 2}, {minutes(20), 4}}, ten, minutes(30), 3, {0.5, 0, 1}},
        {"a bucket reaching into two parts counts in both", {{ten, 3}}, minutes(-5), minutes(15), 2, {1, 1}},
        {"more parts than buckets share them", {{ten, 1}}, ten, minutes(10), 4, {1, 1, 1, 1}},
        {"one part sums every bucket", {{ten, 1}, {minutes(10), 2}}, ten, minutes(20), 1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        UserInputActivityInfo info;
        info.tenMinuteData = c.buckets;
        EXPECT_EQ(info.getIntervalFrom10MinTable(c.start, c.end, c.bpi), c.expected);
    }

    // Asia/Kathmandu (+5:45): local midnight is 18:15 UTC, so the day's 144
    // parts straddle buckets and one busy bucket lights two parts.
    UserInputActivityInfo info;
    info.tenMinuteData = {{activityAt("2024-03-01 18:20:00"), 5}};
    const Date midnight = activityAt("2024-03-01 18:15:00");
    const auto day = info.getIntervalFrom10MinTable(midnight, midnight.addingTimeInterval(86400), 144);
    ASSERT_EQ(day.size(), 144u);
    EXPECT_EQ(std::count_if(day.begin(), day.end(), [](double v) { return v > 0; }), 2);
    EXPECT_EQ(day[0], 1);
    EXPECT_EQ(day[1], 1);

    info.minuteData = {{activityAt("2024-03-01 10:01:00"), 2}};
    EXPECT_EQ(info.getIntervalFrom1MinuteTable(ten, minutes(2), 2), (std::vector<double>{0, 1}));
}

TEST(UserInputActivityIntervalsTest, EmptyIntervalsAndSnapping) {
    UserInputActivityInfo info;
    info.tenMinuteData = {{activityAt("2024-03-01 10:00:00"), 1}};
    struct Case {
        const char* start;
        const char* end;
        bool empty;
    };
    const std::vector<Case> cases = {
        {"2024-03-01 10:10:00", "2024-03-01 10:10:00", true},   // start == end on a boundary
        {"2024-03-01 10:05:00", "2024-03-01 10:05:00", false},  // inside a bucket with a row
        {"2024-03-01 10:05:00", "2024-03-01 09:00:00", true},   // bucket start not before end
        {"2024-03-01 09:00:00", "2024-03-01 10:00:00", true},   // end excluded
        {"2024-03-01 09:00:00", "2024-03-01 10:00:00.001", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(info.isEmptyInterval(activityAt(c.start), activityAt(c.end)), c.empty) << c.start;

    EXPECT_EQ(snappedTo10MinIntervals(activityAt("2024-03-01 10:09:59.999")),
              activityAt("2024-03-01 10:00:00"));
    EXPECT_EQ(snappedTo1MinIntervals(activityAt("2024-03-01 10:09:59.999")),
              activityAt("2024-03-01 10:09:00"));
    EXPECT_EQ(snappedToDayIntervals(activityAt("2024-03-01 10:09:59.999")),
              activityAt("2024-03-01 00:00:00"));
}

TEST_F(InputActivityTest, ImportOfOldEventsRunsOnce) {
    auto old = sql::DatabasePool::open(dir.filePath("old.db").toStdString());
    old->write([](sql::Database& db) {
        db.execute("CREATE TABLE DataPoint (date DATETIME, event, data, presentationTime DOUBLE)");
        db.execute(
            "INSERT INTO DataPoint (date, event, data) VALUES "
            "('2024-01-01 10:00:02.000', 'event:keyDown', 'flags=0x100'), "
            "('2024-01-01 10:00:01.000', 'EVENT:leftMouseDown', NULL), "
            "('2024-01-01 10:00:03.000', 'event:pause', NULL), "
            "('2024-01-01 10:00:04.000', 'app:Finder', NULL), "
            "('2024-01-01 10:00:05.000', 'event::a:scrollWheel', NULL)");
    });
    insert("2024-02-02 00:00:00.000", "keyUp");  // replaced by the import
    auto importOnce = [&] { old->read([&](sql::Database& oldDb) { HIDEvent::migrate(oldDb, *pool); }); };
    importOnce();
    auto rows = pool->read(
        [](sql::Database& db) { return HIDEvent::fetchAll(db, "select * from HIDEvent order by id"); });
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].type, "leftMouseDown");
    EXPECT_EQ(rows[1].type, "keyDown");
    EXPECT_EQ(rows[1].data, "flags=0x100");
    EXPECT_EQ(rows[2].type, "scrollWheel");

    old->write([](sql::Database& db) {
        db.execute("INSERT INTO DataPoint (date, event) VALUES ('2024-01-01 11:00:00.000', 'event:keyDown')");
    });
    importOnce();
    EXPECT_EQ(pool->read([](sql::Database& db) {
        return sql::fetchValue<int>(db, "select count(*) from HIDEvent");
    }),
              3);
    EXPECT_TRUE(pool->read([](sql::Database& db) { return DataMigration::isDone(db, "HIDEvent0"); }));
}

// test-labels: threads
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "common/DateFormatting.h"
#include "db/RecordingDataDB.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

Date at(const char* text) {
    return *sql::dateFromDatabaseString(text);
}

const std::vector<std::string> legacyIds = {"v1",  "v2",  "v3",  "v4",  "v5",  "v7",  "v13", "v14", "v16",
                                            "v17", "v18", "v20", "v21", "v22", "v23", "v24", "v25", "v26"};
const std::vector<std::string> sharedIds = {"ScreenSetup0",        "TZInfo0",   "FocusedWindow0",
                                            "FocusedWindow2",      "HIDEvent0", "HIDEvent1",
                                            "SystemNotification0", "Location0"};

// The schema an older build left behind once it had applied `applied`: the
// tables are written out here, not taken from the store.
void makeOldFile(const std::string& path, const std::vector<std::string>& applied,
                 const std::vector<std::string>& schema) {
    auto pool = sql::DatabasePool::open(path);
    pool->writeWithoutTransaction([&](sql::Database& db) {
        db.execute("CREATE TABLE pilvar_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
        for (const auto& id : applied)
            db.execute("INSERT INTO pilvar_migrations (identifier) VALUES (?)", {id});
        for (const auto& sql : schema) db.execute(sql);
    });
}

const std::vector<std::string> schemaUpToV5 = {
    "CREATE TABLE Frame (displayTime, updateRects)",
    "CREATE TABLE FileInfo (fileName UNIQUE, framesWritten INTEGER, firstFrame DOUBLE, lastFrame DOUBLE, "
    "dataPointsFileName, movieFiles)",
    "CREATE TABLE DataPoint (date DATETIME, event, data, presentationTime DOUBLE)",
    "CREATE TABLE Location (lat DOUBLE, long DOUBLE, date DATETIME)",
};

const std::vector<std::string> schemaUpToV14 = {
    "CREATE TABLE Frame (displayTime, updateRects)",
    "CREATE TABLE FileInfo (fileName UNIQUE, framesWritten INTEGER, firstFrame DOUBLE, lastFrame DOUBLE, "
    "dataPointsFileName, movieFiles)",
    "CREATE TABLE DataPoint (date DATETIME, event, data, presentationTime DOUBLE, evid)",
    "CREATE TABLE Location (lat DOUBLE, long DOUBLE, date DATETIME, data)",
    "CREATE TABLE WindowPosition (date DATETIME, presentationTime DOUBLE, data)",
};

std::vector<std::string> columnNames(sql::DatabasePool& pool, const char* table) {
    return pool.read([&](sql::Database& db) {
        std::vector<std::string> names;
        for (auto& c : db.columns(table)) names.push_back(c.name);
        return names;
    });
}

std::vector<DataBase::DataPoint> storedPoints(sql::DatabasePool& pool) {
    return pool.read([](sql::Database& db) {
        return DataBase::DataPoint::fetchAll(db, "SELECT rowid, * FROM DataPoint ORDER BY rowid");
    });
}

std::int64_t count(sql::DatabasePool& pool, const std::string& sql) {
    return pool.read([&](sql::Database& db) { return sql::fetchValue<std::int64_t>(db, sql).value_or(-1); });
}

std::shared_ptr<EventMonitor::DataPoint> point(const char* date, const char* event,
                                               std::optional<DataBase::Attributes> data = std::nullopt,
                                               std::optional<CMTime> time = std::nullopt) {
    return std::make_shared<EventMonitor::DataPoint>(at(date), event, std::move(data), time);
}

std::shared_ptr<FileInfo> fileInfo(const char* name, double first = 10, double last = 20) {
    return std::make_shared<FileInfo>(name, 3, CMTime::withSeconds(first), CMTime::withSeconds(last),
                                      std::map<std::string, std::string>{{"hd", std::string(name) + ".mp4"}},
                                      std::string(name) + ".points");
}

// Holds the file's write lock from a connection of its own.
struct WriteLock {
    explicit WriteLock(const std::string& path) {
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        connection.reset(raw);
        EXPECT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection{nullptr, &sqlite3_close};
};

class RecordingDataDBTest : public ::testing::Test {
protected:
    std::string path(const char* name = "data.db") const { return dir.filePath(name).toStdString(); }
    std::unique_ptr<DataBase> open(const char* name = "data.db") {
        return std::make_unique<DataBase>(std::filesystem::path(path(name)), false);
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(RecordingDataDBTest, ANewFileAppliesEveryStepInOrderAndAReopenNone) {
    // All 26: the legacy steps, then every step shared with app.db.
    std::vector<std::string> allIds = legacyIds;
    allIds.insert(allIds.end(), sharedIds.begin(), sharedIds.end());
    ASSERT_EQ(allIds.size(), 26u);
    const auto ids = DataBase::migrationIdentifiers();
    EXPECT_EQ(ids, allIds);

    {
        auto store = open();
        ASSERT_TRUE(store->url());
        EXPECT_EQ(store->url()->toLocalFile().toStdString(), path());
        auto applied = store->dbQueue()->read(
            [](sql::Database& db) { return DataBase::legacyMigrator().appliedIdentifiers(db); });
        EXPECT_EQ(applied, allIds);
        const auto dataPointColumns = columnNames(*store->dbQueue(), "DataPoint");
        EXPECT_EQ(dataPointColumns,
                  (std::vector<std::string>{"date", "event", "data", "presentationTime", "evid"}));
        EXPECT_EQ(columnNames(*store->dbQueue(), "FileInfo").back(), "lastCheckedAt");
        EXPECT_EQ(columnNames(*store->dbQueue(), "MainDataPoint").back(), "closedReason");
        // v18's index went with the legacy Location table.
        for (const char* index : {"eventTime", "Location_on_date", "DataPointDate", "DataPointEventDate",
                                  "WindowPosition_on_presentationTime"})
            EXPECT_EQ(count(*store->dbQueue(),
                            std::string("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='") +
                                index + "'"),
                      1)
                << index;
        EXPECT_EQ(count(*store->dbQueue(), "SELECT count(*) FROM sqlite_master WHERE name='locationDate'"),
                  0);
        store->close([] {});
    }
    std::int64_t changes = -1;
    {
        auto pool = sql::DatabasePool::open(path());
        DataBase store(pool);
        changes = pool->writeWithoutTransaction([](sql::Database& db) { return db.totalChangesCount(); });
        EXPECT_EQ(count(*pool, "SELECT count(*) FROM pilvar_migrations"),
                  static_cast<std::int64_t>(allIds.size()));
        store.close([] {});
    }
    EXPECT_EQ(changes, 0);
}

TEST_F(RecordingDataDBTest, AnOldFileGetsTheFullTextIndexWithEvidWhateverItHad) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {"evid already there, no index, no triggers", {"ALTER TABLE DataPoint ADD COLUMN evid"}},
        {"old index without triggers",
         {"CREATE VIRTUAL TABLE DataPointIndex USING fts4(content=\"DataPoint\", date, event, data, "
          "presentationTime, notindexed=presentationTime)"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "old" + std::to_string(n++) + ".db";
        auto schema = schemaUpToV5;
        schema.insert(schema.end(), c.extra.begin(), c.extra.end());
        schema.push_back(
            "INSERT INTO DataPoint (date, event, data, presentationTime) VALUES ('2024-01-10 10:00:00.000', "
            "'window:focus', '{\"app\":\"Safari\"}', 5.0)");
        makeOldFile(path(file.c_str()), {"v1", "v2", "v3", "v4", "v5"}, schema);

        auto store = open(file.c_str());
        EXPECT_EQ(columnNames(*store->dbQueue(), "DataPointIndex"),
                  (std::vector<std::string>{"date", "event", "data", "evid", "presentationTime"}));
        // v7 gave the legacy table its data column; Location0 then replaced
        // the table by app.db's.
        EXPECT_EQ(columnNames(*store->dbQueue(), "Location"),
                  (std::vector<std::string>{"id", "date", "data", "createdAt"}));
        // The rows already there are indexed; new ones through the triggers.
        EXPECT_EQ(count(*store->dbQueue(),
                        "SELECT count(*) FROM DataPointIndex WHERE DataPointIndex MATCH 'Safari'"),
                  1);
        auto p = point("2024-01-10 10:01:00", "window:focus", DataBase::Attributes{{"app", "Xcode"}});
        store->recordDataPoint(p);
        store->doFlush();
        EXPECT_EQ(count(*store->dbQueue(),
                        "SELECT count(*) FROM DataPointIndex WHERE evid MATCH '" + p->evid + "'"),
                  1);
        // The old row reads back, without an evid of its own.
        auto rows = storedPoints(*store->dbQueue());
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].dataPoint->appName(), "Safari");
        EXPECT_EQ(rows[0].dataPoint->presentationTime, CMTime::make(3000, 600));
        store->close([] {});
    }
}

TEST_F(RecordingDataDBTest, V16MovesOnlyFilesASecondOffAndOnlyTheirPoints) {
    // File names carry the local time of the first frame.
    DateFormatter local;
    local.setDateFormat("yyyy_MM_dd_HH_mm_ss_SSSS");
    const double close = local.date("2024_01_10_10_00_00_0000")->timeIntervalSince1970();
    const double far = local.date("2024_01_10_11_00_00_0000")->timeIntervalSince1970();

    auto schema = schemaUpToV14;
    auto fileRow = [](const std::string& name, double first, double last) {
        return "INSERT INTO FileInfo VALUES ('" + name + "', 3, " + std::to_string(first) + ", " +
               std::to_string(last) + ", 'p', '{}')";
    };
    schema.push_back(fileRow("2024_01_10_10_00_00_0000", close - 0.4, close + 60));
    schema.push_back(fileRow("2024_01_10_11_00_00_0000", far - 2.0, far + 58));
    schema.push_back(fileRow("it''s_2024_01_10", far + 1000, far + 2000));
    // Points just outside, on and inside the second file's bounds.
    const std::vector<double> times = {far - 2.5, far - 2.0, far + 10.5, far + 58, far + 58.5, close};
    for (double t : times)
        schema.push_back(
            "INSERT INTO DataPoint (date, event, presentationTime) VALUES ('2024-01-10 10:00:00.000', "
            "'x', " +
            std::to_string(t) + ")");
    makeOldFile(path(), {"v1", "v2", "v3", "v4", "v5", "v7", "v13", "v14"}, schema);

    testing::internal::CaptureStdout();
    auto store = open();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("2.0 "), std::string::npos) << out;

    auto files = store->dbQueue()->read([](sql::Database& db) {
        return DataBase::FileInfoDB::fetchAll(db, "SELECT rowid, * FROM FileInfo ORDER BY rowid");
    });
    ASSERT_EQ(files.size(), 3u);
    EXPECT_DOUBLE_EQ(files[0].fileInfo->firstFrameCMTime.seconds(), close - 0.4);
    EXPECT_DOUBLE_EQ(files[1].fileInfo->firstFrameCMTime.seconds(), far);
    EXPECT_DOUBLE_EQ(files[1].fileInfo->lastFrameCMTime.seconds(), far + 60);
    EXPECT_DOUBLE_EQ(files[2].fileInfo->firstFrameCMTime.seconds(), far + 1000);

    auto points = storedPoints(*store->dbQueue());
    ASSERT_EQ(points.size(), times.size());
    const std::vector<double> expected = {far - 2.5, far, far + 12.5, far + 60, far + 58.5, close};
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_DOUBLE_EQ(points[i].dataPoint->presentationTime->seconds(), expected[i]) << i;
    store->close([] {});
}

TEST_F(RecordingDataDBTest, InputBucketsAreASnapshotOfTheKeyAndClickPoints) {
    auto schema = schemaUpToV14;
    for (const char* row :
         {"('2024-01-10 10:03:59.000', 'event:keyDown')", "('2024-01-10 10:09:59.000', 'event:keyDown')",
          "('2024-01-10 10:05:00.000', 'window:focus')"})
        schema.push_back(std::string("INSERT INTO DataPoint (date, event) VALUES ") + row);
    makeOldFile(path(),
                {"v1", "v2", "v3", "v4", "v5", "v7", "v13", "v14", "v16", "v17", "v18", "v20", "v21", "v22",
                 "v23", "v24"},
                schema);
    auto store = open();
    auto buckets = [&](const char* table) {
        return store->dbQueue()->read([&](sql::Database& db) {
            std::vector<std::pair<std::string, std::int64_t>> rows;
            for (auto& row :
                 sql::Row::fetchAll(db, std::string("SELECT date, count FROM ") + table + " ORDER BY date"))
                rows.emplace_back(row.require<std::string>("date"), row.require<std::int64_t>("count"));
            return rows;
        });
    };
    using Rows = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(buckets("UserInputEventsBy10Min"), (Rows{{"2024-01-10 10:00:00", 2}}));
    EXPECT_EQ(buckets("UserInputEventsBy1Min"),
              (Rows{{"2024-01-10 10:03:00", 1}, {"2024-01-10 10:09:00", 1}}));
    auto activity = store->dbQueue()->read([](sql::Database& db) {
        return DataBase::UserInputActivity(
            *sql::Row::fetchOne(db, "SELECT date, count FROM UserInputEventsBy10Min"));
    });
    EXPECT_EQ(activity.date, at("2024-01-10 10:00:00"));
    EXPECT_EQ(activity.count, 2);
    store->close([] {});
}

TEST_F(RecordingDataDBTest, AFlushWritesTheBatchInOrderAndReadsBack) {
    auto store = open();
    std::vector<std::shared_ptr<EventMonitor::DataPoint>> points = {
        point("2024-01-10 10:00:00.250", "window:focus",
              DataBase::Attributes{{"app", "Safari"}, {"url", "https://a"}}, CMTime::make(600, 600)),
        point("2024-01-10 10:00:01", "event:pause"),
        point("2024-01-10 10:00:02", "app:activate", DataBase::Attributes{{"localizedName", "Notes"}},
              CMTime::make(1201, 600)),
    };
    for (auto& p : points) store->recordDataPoint(p);
    int calls = 0;
    store->doFlush([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(store->pendingCount(), 0u);

    auto rows = storedPoints(*store->dbQueue());
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& read = *rows[i].dataPoint;
        ASSERT_TRUE(points[i]->rowID);
        EXPECT_EQ(read.rowID, points[i]->rowID);
        EXPECT_EQ(read.matchString(), points[i]->matchString());
        EXPECT_EQ(read.data, points[i]->data);
        EXPECT_EQ(read.presentationTime, points[i]->presentationTime);
    }
    EXPECT_LT(*points[0]->rowID, *points[1]->rowID);
    EXPECT_LT(*points[1]->rowID, *points[2]->rowID);
    // An absent dictionary is stored as JSON null.
    EXPECT_EQ(
        count(
            *store->dbQueue(),
            "SELECT count(*) FROM DataPoint WHERE CAST(data AS TEXT) = 'null' AND presentationTime IS NULL"),
        1);

    store->doFlush([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(storedPoints(*store->dbQueue()).size(), 3u);
    store->close([] {});
}

TEST_F(RecordingDataDBTest, RecordingAFileInfoAgainUpdatesItsRow) {
    auto store = open();
    auto info = fileInfo("2024_01_10_10_00_00_0000");
    store->recordFileInfo(info);
    store->doFlush();
    ASSERT_TRUE(info->rowID);
    const auto rowID = *info->rowID;
    info->framesWritten = 42;
    info->lastCheckedAt = at("2024-01-10 12:00:00");
    store->recordFileInfo(info);
    store->doFlush();
    EXPECT_EQ(info->rowID, rowID);
    auto files = store->dbQueue()->read([](sql::Database& db) {
        return DataBase::FileInfoDB::fetchAll(db, "SELECT rowid, * FROM FileInfo");
    });
    ASSERT_EQ(files.size(), 1u);
    const FileInfo& read = *files[0].fileInfo;
    EXPECT_EQ(read.rowID, rowID);
    EXPECT_EQ(read.framesWritten, 42);
    EXPECT_EQ(read.lastCheckedAt, info->lastCheckedAt);
    EXPECT_EQ(read.movieFiles, info->movieFiles);
    EXPECT_EQ(read.dataPoints, info->dataPoints);
    EXPECT_EQ(read.firstFrameCMTime, info->firstFrameCMTime);
    EXPECT_EQ(read.description(), info->description());
    store->close([] {});
}

// A batch whose commit fails must stay queued and must not report success;
// the next flush writes it whole.
TEST_F(RecordingDataDBTest, AFailedCommitKeepsTheBatchForTheNextFlush) {
    auto store = open();
    // Arming the guard makes every DataPoint insert leave a dangling deferred
    // reference, which only COMMIT detects.
    store->dbQueue()->writeWithoutTransaction([](sql::Database& db) {
        db.execute("CREATE TABLE Target (id INTEGER PRIMARY KEY)");
        db.execute("CREATE TABLE Guard (ref INTEGER REFERENCES Target(id) DEFERRABLE INITIALLY DEFERRED)");
        db.execute("CREATE TABLE Armed (on_ INTEGER)");
        db.execute("INSERT INTO Armed VALUES (1)");
        db.execute(
            "CREATE TRIGGER guard AFTER INSERT ON DataPoint WHEN (SELECT on_ FROM Armed) BEGIN INSERT INTO "
            "Guard "
            "VALUES (42); END");
    });
    auto a = point("2024-01-10 10:00:00", "event:keyDown");
    auto b = point("2024-01-10 10:00:01", "event:keyDown");
    auto info = fileInfo("movie");
    store->recordDataPoint(a);
    store->recordFileInfo(info);
    store->recordDataPoint(b);

    int calls = 0;
    testing::internal::CaptureStdout();
    store->doFlush([&] { ++calls; });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FOREIGN KEY constraint failed"), std::string::npos) << out;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(store->pendingCount(), 3u);
    EXPECT_FALSE(a->rowID);
    EXPECT_FALSE(info->rowID);
    EXPECT_EQ(count(*store->dbQueue(), "SELECT count(*) FROM DataPoint"), 0);
    EXPECT_EQ(count(*store->dbQueue(), "SELECT count(*) FROM FileInfo"), 0);

    store->dbQueue()->writeWithoutTransaction(
        [](sql::Database& db) { db.execute("UPDATE Armed SET on_ = 0"); });
    store->doFlush([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(store->pendingCount(), 0u);
    auto rows = storedPoints(*store->dbQueue());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].dataPoint->evid, a->evid);
    EXPECT_EQ(rows[1].dataPoint->evid, b->evid);
    EXPECT_EQ(rows[0].dataPoint->rowID, a->rowID);
    EXPECT_EQ(count(*store->dbQueue(), "SELECT count(*) FROM FileInfo"), 1);
    store->close([] {});
}

TEST_F(RecordingDataDBTest, ALockedFileKeepsTheBatchForTheNextFlush) {
    auto store = open();
    auto a = point("2024-01-10 10:00:00", "event:keyDown");
    store->recordDataPoint(a);
    int calls = 0;
    {
        WriteLock lock(path());
        testing::internal::CaptureStdout();
        store->doFlush([&] { ++calls; });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("database is locked"), std::string::npos) << out;
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(store->pendingCount(), 1u);
    }
    store->doFlush([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(storedPoints(*store->dbQueue()).size(), 1u);
    store->close([] {});
}

// One record the file refuses must not hold back the others, nor stay
// queued for ever.
TEST_F(RecordingDataDBTest, ARecordThatCannotBeSavedIsSetAsideThenDropped) {
    auto store = open();
    store->recordFileInfo(fileInfo("same"));
    store->doFlush();
    auto duplicate = fileInfo("same");  // no row id, name already stored
    auto p = point("2024-01-10 10:00:00", "event:keyDown");
    store->recordDataPoint(p);
    store->recordFileInfo(duplicate);

    int calls = 0;
    testing::internal::CaptureStdout();
    store->doFlush([&] { ++calls; });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("UNIQUE constraint failed"), std::string::npos) << out;
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(p->rowID);
    EXPECT_EQ(storedPoints(*store->dbQueue()).size(), 1u);
    EXPECT_EQ(store->pendingCount(), 1u);

    testing::internal::CaptureStdout();
    for (int i = 1; i < DataBase::maximumSaveAttempts; ++i) store->doFlush();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DataBase: record dropped after 3 failed saves: FileInfo: same: "), std::string::npos)
        << out;
    EXPECT_EQ(store->pendingCount(), 0u);
    store->doFlush([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(count(*store->dbQueue(), "SELECT count(*) FROM FileInfo"), 1);
    store->close([] {});
}

TEST_F(RecordingDataDBTest, RowsPreferTheTickColumnsAndRepairReversedFrames) {
    auto store = open();
    store->dbQueue()->writeWithoutTransaction([](sql::Database& db) {
        db.execute("ALTER TABLE DataPoint ADD COLUMN presentationTime600 INTEGER");
        db.execute("ALTER TABLE FileInfo ADD COLUMN firstFrame600 INTEGER");
        db.execute("ALTER TABLE FileInfo ADD COLUMN lastFrame600 INTEGER");
        db.execute(
            "INSERT INTO DataPoint (date, event, presentationTime, presentationTime600, evid) VALUES "
            "('2024-01-10 10:00:00.000', 'a', 12.5, 0, 'E1'), ('2024-01-10 10:00:00.000', 'b', 12.5, 9000, "
            "'E2'), "
            "('2024-01-10 10:00:00.000', 'c', NULL, NULL, NULL)");
        db.execute(
            "INSERT INTO FileInfo (fileName, framesWritten, firstFrame, lastFrame, firstFrame600, "
            "lastFrame600, "
            "dataPointsFileName, movieFiles) VALUES ('zero', 1, 7.0, 9.0, 0, NULL, 'p', '{}'), "
            "('reversed', 1, 20.0, 10.0, NULL, NULL, 'p', x'7b7d')");
    });
    auto points = storedPoints(*store->dbQueue());
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].dataPoint->presentationTime, CMTime::withSeconds(12.5));
    EXPECT_EQ(points[0].dataPoint->evid, "E1");
    EXPECT_EQ(points[1].dataPoint->presentationTime, CMTime::make(9000, 600));
    EXPECT_FALSE(points[2].dataPoint->presentationTime);
    EXPECT_EQ(points[2].dataPoint->evid.size(), 12u);  // a fresh one

    testing::internal::CaptureStdout();
    auto files = store->dbQueue()->read([](sql::Database& db) {
        return DataBase::FileInfoDB::fetchAll(db, "SELECT rowid, * FROM FileInfo ORDER BY rowid");
    });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].fileInfo->firstFrameCMTime, CMTime::make(0, 600));
    EXPECT_EQ(files[0].fileInfo->lastFrameCMTime, CMTime::withSeconds(9.0));
    EXPECT_EQ(files[1].fileInfo->firstFrameCMTime, CMTime::withSeconds(20.0));
    EXPECT_EQ(files[1].fileInfo->lastFrameCMTime, CMTime::withSeconds(20.0));
    const std::string message = "FileInfo: lastFrameCMTime < fistFrameCMTime [rowid:2 fileName:\"reversed\"";
    EXPECT_EQ(out.rfind(message, 0), 0u) << out;
    EXPECT_EQ(out.find(message, 1), std::string::npos) << out;
    store->close([] {});
}

TEST_F(RecordingDataDBTest, UndecodableRowsThrowInsteadOfInventingValues) {
    auto store = open();
    store->dbQueue()->writeWithoutTransaction([](sql::Database& db) {
        db.execute(
            "INSERT INTO DataPoint (date, event, data) VALUES ('2024-01-10 10:00:00.000', 'a', '[1,2]')");
        db.execute(
            "INSERT INTO DataPoint (date, event, data) VALUES ('2024-01-10 10:00:00.000', NULL, NULL)");
        db.execute(
            "INSERT INTO FileInfo (fileName, framesWritten, firstFrame, lastFrame, dataPointsFileName, "
            "movieFiles) "
            "VALUES ('big', 4294967296, 1.0, 2.0, 'p', '{}')");
    });
    store->dbQueue()->read([](sql::Database& db) {
        EXPECT_THROW(DataBase::DataPoint::fetchAll(db, "SELECT rowid, * FROM DataPoint WHERE rowid = 1"),
                     sql::DatabaseError);
        EXPECT_THROW(DataBase::DataPoint::fetchAll(db, "SELECT rowid, * FROM DataPoint WHERE rowid = 2"),
                     sql::DatabaseError);
        EXPECT_THROW(DataBase::FileInfoDB::fetchAll(db, "SELECT rowid, * FROM FileInfo"), sql::DatabaseError);
    });
    store->close([] {});
}

TEST_F(RecordingDataDBTest, FetchableRowsClassifyTheirPoints) {
    auto pool = sql::DatabasePool::open(path("rows.db"));
    struct Case {
        const char* name;
        const char* event;
        const char* data;
        bool newApp, isBreak, browser, email, social;
    };
    const Case cases[] = {
        {"Safari any case on a social site", "window:focus",
         R"({"app":"sAfArI","url":"https://x.facebook.com/a"})", true, false, true, false, true},
        {"social url in another app", "window:focus", R"({"app":"Notes","url":"https://x.facebook.com/a"})",
         true, false, false, false, false},
        {"Mail whatever the url", "app:activate", R"({"app":"Mail","url":"https://example.com"})", false,
         false, false, true, false},
        {"bare web-mail host", "window:focus", R"({"app":"Firefox","url":"mail.google.com/u/0"})", true,
         false, true, true, false},
        {"no data", "screen:sleep", nullptr, false, true, false, false, false},
        {"empty data", "event:pause", "{}", false, true, false, false, false},
        {"app without url", "window:focus", R"({"app":"Google Chrome"})", true, false, true, false, false},
    };
    pool->read([&](sql::Database& db) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto row =
                sql::Row::fetchOne(db,
                                   "SELECT '2024-01-10 10:00:00.000' AS date, ? AS event, 'E' AS evid, ? AS "
                                   "data, 1.5 AS presentationTime",
                                   {c.event, c.data ? sql::DatabaseValue(c.data) : sql::DatabaseValue()});
            DataBase::DataPointFetchable f(*row);
            EXPECT_EQ(f.isNewApp(), c.newApp);
            EXPECT_EQ(f.isBreak(), c.isBreak);
            EXPECT_EQ(f.isBrowser(), c.browser);
            EXPECT_EQ(f.isEmail(), c.email);
            EXPECT_EQ(f.isSocialMedia(), c.social);
            EXPECT_EQ(f.presentationCMTime(), CMTime::make(900, 600));
        }
        auto a = DataBase::DataPointFetchable(
            *sql::Row::fetchOne(db, "SELECT '2024-01-10' AS date, 'x' AS event, 'E' AS evid"));
        auto b = DataBase::DataPointFetchable(
            *sql::Row::fetchOne(db, "SELECT '2025-01-10' AS date, 'y' AS event, 'E' AS evid"));
        EXPECT_TRUE(a == b);
        EXPECT_FALSE(a.presentationCMTime());
        EXPECT_FALSE(a.appName());
        auto pt = DataBase::PTime(*sql::Row::fetchOne(db, "SELECT 600 AS _pt"));
        EXPECT_EQ(pt.description(), "01.01.1970 00:00:01.0000");
    });
}

TEST_F(RecordingDataDBTest, CloseFlushesAndLaterRecordsWaitWithoutADatabase) {
    auto store = open();
    auto p = point("2024-01-10 10:00:00", "event:keyDown");
    store->recordDataPoint(p);
    int done = 0;
    store->close([&] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(p->rowID);
    EXPECT_FALSE(store->dbQueue());
    EXPECT_TRUE(store->url());

    store->recordDataPoint(point("2024-01-10 10:00:01", "event:keyDown"));
    testing::internal::CaptureStdout();
    store->doFlush([&] { ++done; });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(store->pendingCount(), 1u);
}

TEST_F(RecordingDataDBTest, ReadOnlyOpenOfAnOlderFileReadsItAsItIs) {
    auto schema = schemaUpToV5;
    schema.push_back("INSERT INTO DataPoint VALUES ('2024-01-10 10:00:00.000', 'window:focus', NULL, 1.0)");
    makeOldFile(path(), {"v1", "v2", "v3", "v4", "v5"}, schema);
    DataBase store(std::filesystem::path(path()), true);
    EXPECT_EQ(count(*store.dbQueue(), "SELECT count(*) FROM pilvar_migrations"), 5);
    auto rows = storedPoints(*store.dbQueue());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dataPoint->event, "window:focus");
    store.close([] {});
}

TEST_F(RecordingDataDBTest, AFailingStepFailsTheOpen) {
    // v16 cannot run on a FileInfo table without its columns.
    makeOldFile(path(), {"v1", "v2", "v3", "v4", "v5", "v7", "v13", "v14"},
                {"CREATE TABLE FileInfo (fileName UNIQUE)",
                 "INSERT INTO FileInfo VALUES ('2024_01_10_10_00_00_0000')",
                 "CREATE TABLE DataPoint (date, event, data, presentationTime, evid)",
                 "CREATE TABLE Location (date)"});
    EXPECT_THROW(open(), sql::DatabaseError);
}

TEST_F(RecordingDataDBTest, TheTimerFlushesOnTheEventLoop) {
    auto store = open();
    store->recordDataPoint(point("2024-01-10 10:00:00", "event:keyDown"));
    QDeadlineTimer deadline(static_cast<qint64>(DataBase::flushInterval * 1000) + testsupport::hangGuardMs);
    while (store->pendingCount() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(store->pendingCount(), 0u);
    EXPECT_EQ(storedPoints(*store->dbQueue()).size(), 1u);
    store->close([] {});
}

#pragma once

#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/Date.h"
#include "common/DispatchQueue.h"
#include "common/MediaTime.h"
#include "db/EventMonitor.h"
#include "db/FileInfo.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"
#include "sql/Record.h"
#include "sql/Row.h"

namespace mnemix {

// The store of one SQLite file of the older recording layout. Data points and
// movie-file records are queued in memory and written in one transaction per
// flush: every 5 s, on request and at close. It owns that file's schema.
//
// Create, close and destroy it on a thread that runs a Qt event loop (its
// flush timer lives there). Records still queued when it is destroyed without
// close() are not written.
class DataBase {
public:
    using Attributes = std::map<std::string, std::string>;

    // Row of table DataPoint for one shared EventMonitor::DataPoint; the
    // insert hook gives the point its row id.
    class DataPoint : public sql::Record<DataPoint> {
    public:
        struct Columns {
            static constexpr const char* rowid = "rowid";
            static constexpr const char* date = "date";
            static constexpr const char* event = "event";
            static constexpr const char* data = "data";
            static constexpr const char* presentationTime = "presentationTime";
            static constexpr const char* evid = "evid";
            static constexpr const char* presentationTime600 = "presentationTime600";
        };

        explicit DataPoint(std::shared_ptr<EventMonitor::DataPoint> dataPoint);
        // Throws sql::DatabaseError for a NULL required column or data that is
        // not a JSON object of strings.
        explicit DataPoint(const sql::Row& row);

        static std::string databaseTableName() { return "DataPoint"; }
        static std::string databasePrimaryKey() { return "rowid"; }
        void encode(sql::PersistenceContainer& container) const;
        void didInsert(std::int64_t rowID) { dataPoint->rowID = rowID; }

        std::shared_ptr<EventMonitor::DataPoint> dataPoint;
    };

    // Row of table FileInfo for one shared FileInfo.
    class FileInfoDB : public sql::Record<FileInfoDB> {
    public:
        struct Columns {
            static constexpr const char* rowid = "rowid";
            static constexpr const char* fileName = "fileName";
            static constexpr const char* framesWritten = "framesWritten";
            static constexpr const char* firstFrame = "firstFrame";
            static constexpr const char* lastFrame = "lastFrame";
            static constexpr const char* movieFiles = "movieFiles";
            static constexpr const char* dataPointsFileName = "dataPointsFileName";
            static constexpr const char* firstFrame600 = "firstFrame600";
            static constexpr const char* lastFrame600 = "lastFrame600";
            static constexpr const char* lastCheckedAt = "lastCheckedAt";
        };

        explicit FileInfoDB(std::shared_ptr<FileInfo> fileInfo);
        // A last frame before the first is repaired (and reported on standard
        // output). Throws sql::DatabaseError for a NULL required column, a
        // framesWritten outside Int32 or movieFiles that are not a JSON
        // object of strings.
        explicit FileInfoDB(const sql::Row& row);

        static std::string databaseTableName() { return "FileInfo"; }
        static std::string databasePrimaryKey() { return "rowid"; }
        void encode(sql::PersistenceContainer& container) const;
        void didInsert(std::int64_t rowID) { fileInfo->rowID = rowID; }

        std::shared_ptr<FileInfo> fileInfo;
    };

    // Rows for reading such a file, each built from a result row by column name.
    struct PTime {
        explicit PTime(const sql::Row& row);
        std::int64_t _pt = 0;  // 1/600 s
        CMTime presentationTime() const { return CMTime::make(_pt, 600); }
        std::string description() const { return presentationTime().asDate(); }
    };
    struct UserInputActivity {
        explicit UserInputActivity(const sql::Row& row);
        Date date;
        std::int64_t count = 0;
    };
    struct MaxDate {
        explicit MaxDate(const sql::Row& row);
        std::optional<Date> date;
    };
    struct EventsByDay {
        explicit EventsByDay(const sql::Row& row);
        std::string event;
        Date date;
        std::int64_t count = 0;
    };
    struct EventDataByDay {
        explicit EventDataByDay(const sql::Row& row);
        Date date;
        std::string event;
        std::optional<Attributes> data;
    };
    struct DataPointFetchable {
        explicit DataPointFetchable(const sql::Row& row);
        Date date;
        std::string event;
        std::string evid;
        std::optional<Attributes> data;
        std::optional<double> presentationTime;  // seconds

        std::optional<CMTime> presentationCMTime() const;
        std::optional<std::string> appName() const;
        bool isNewApp() const;
        bool isBreak() const;
        bool isBrowser() const;
        bool isEmail() const;
        bool isSocialMedia() const;
        bool operator==(const DataPointFetchable& other) const { return evid == other.evid; }
    };

    // Host names the row classifier looks for: the web-mail addresses of
    // EventMonitor without their scheme.
    static const std::vector<std::string>& webMailHosts();

    // Opens a pool on the file (read-only when `ro`) and goes on as the pool
    // constructor. A read-only store does not migrate: it reads the file as
    // it is. Throws sql::DatabaseError and the migrations' errors.
    DataBase(const std::filesystem::path& file, bool ro);
    // Migrates the pool and starts the flush timer. Throws the migrations'
    // errors; then no timer runs.
    explicit DataBase(std::shared_ptr<sql::DatabasePool> dbQueue);
    ~DataBase();
    DataBase(const DataBase&) = delete;
    DataBase& operator=(const DataBase&) = delete;

    std::shared_ptr<sql::DatabasePool> dbQueue() const;
    void setDbQueue(std::shared_ptr<sql::DatabasePool> dbQueue);
    // The pool's file as a URL; none for an in-memory or unnamed pool.
    const std::optional<QUrl>& url() const { return url_; }

    // Queue the record for the next flush and return at once. Recording an
    // object that was written before updates its row.
    void recordDataPoint(std::shared_ptr<EventMonitor::DataPoint> dataPoint);
    void recordFileInfo(std::shared_ptr<FileInfo> fileInfo);

    // Writes what is queued and returns when the write has finished. The
    // completion runs once the batch is committed (on the store's queue),
    // or at once when nothing is queued; it is not called when the write
    // failed or a record could not be saved (they stay queued). It must not
    // call back into the store.
    void doFlush(std::function<void()> completion = {});
    void periodicFlush() { doFlush(); }
    // Stops the timer, flushes with `doneCallback` and releases the pool.
    void close(std::function<void()> doneCallback);

    // Records queued and not yet written.
    std::size_t pendingCount();

    // A record failing on its own this many flushes in a row is dropped, so
    // one record that can never be saved does not hold the others back.
    static constexpr int maximumSaveAttempts = 3;
    static constexpr double flushInterval = 5.0;

    // The file's steps: v1 ... v26, then those shared with app.db
    // (ScreenSetup0 ... Location0) whose bodies their owners provide.
    static sql::DatabaseMigrator legacyMigrator();
    static sql::DatabaseMigrator sharedMigrator();
    static std::vector<std::string> migrationIdentifiers();
    // Applies the steps not yet applied, in order. Throws the first error of
    // a step that fails.
    static void migrate(sql::DatabasePool& pool);

private:
    DataBase(std::shared_ptr<sql::DatabasePool> dbQueue, bool migrate);

    struct PendingRecord {
        std::variant<DataPoint, FileInfoDB> record;
        int failedSaves = 0;
    };

    void flushBody(const std::function<void()>& completion);

    mutable std::mutex poolMutex_;
    std::shared_ptr<sql::DatabasePool> dbQueue_;
    std::optional<QUrl> url_;
    std::unique_ptr<QTimer> periodicFlushTimer_;
    std::vector<PendingRecord> records_;  // only on recordDataQueue_
    // Last, so it is destroyed first and drains its tasks while the fields
    // they touch still exist.
    DispatchQueue recordDataQueue_{"ai.t52.brivel.recorddata"};
};

}  // namespace mnemix

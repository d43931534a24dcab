#include "db/RecordingDataDB.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/DateFormatting.h"
#include "common/Failure.h"
#include "common/Log.h"
#include "common/TracingTimer.h"
#include "db/FocusedWindow.h"
#include "db/HIDEvent.h"
#include "db/Location.h"
#include "db/MainMigrations.h"
#include "db/ScreenSetup.h"
#include "db/TZInfo.h"
#include "sql/Database.h"
#include "sql/DatabaseError.h"

namespace mnemix {

namespace {

[[noreturn]] void throwUndecodable(std::string_view column) {
    throw sql::DatabaseError(
        SQLITE_MISMATCH, "could not decode column " + std::string(column) + " as a JSON object of strings");
}

// A JSON object of strings stored as bytes (or text); JSON null and NULL
// read as absent.
std::optional<DataBase::Attributes> attributes(const sql::Row& row, std::string_view column) {
    const sql::DatabaseValue* value = row.databaseValue(column);
    if (!value || value->isNull()) return std::nullopt;
    const std::string text = value->toText();  // a BLOB's bytes as they are
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) throwUndecodable(column);
    if (j.is_null()) return std::nullopt;
    if (!j.is_object()) throwUndecodable(column);
    DataBase::Attributes result;
    for (auto& [key, v] : j.items()) {
        if (!v.is_string()) throwUndecodable(column);
        result.emplace(key, v.get<std::string>());
    }
    return result;
}

sql::DatabaseValue jsonBlob(const nlohmann::json& j, nlohmann::json::error_handler_t handler) {
    const std::string text = j.dump(-1, ' ', false, handler);
    return sql::DatabaseValue::blob(Data(text.begin(), text.end()));
}

// The media time of a *600 column when the row has one, else of the seconds
// column at timescale 600.
std::optional<CMTime> frameTime(const sql::Row& row, std::string_view ticksColumn,
                                std::string_view secondsColumn, bool zeroTicksCount) {
    if (auto ticks = row.get<std::int64_t>(ticksColumn); ticks && (zeroTicksCount || *ticks != 0))
        return CMTime::make(*ticks, 600);
    if (auto seconds = row.get<double>(secondsColumn)) return CMTime::withSeconds(*seconds, 600);
    return std::nullopt;
}

std::string doubleText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eEin") == std::string::npos) text += ".0";
    return text;
}

std::string valueText(const sql::DatabaseValue& value) {
    switch (value.storage()) {
        case sql::DatabaseValue::Storage::null:
            return "NULL";
        case sql::DatabaseValue::Storage::integer:
            return std::to_string(*value.asInteger());
        case sql::DatabaseValue::Storage::real:
            return doubleText(*value.asReal());
        case sql::DatabaseValue::Storage::text:
            return "\"" + *value.asText() + "\"";
        case sql::DatabaseValue::Storage::blob:
            return "Data(" + std::to_string(value.asBlob()->size()) + " bytes)";
    }
    return {};
}

// "[name:value name:value ...]"
std::string rowDescription(const sql::Row& row) {
    std::string text = "[";
    for (int i = 0; i < row.count(); ++i) {
        if (i) text += " ";
        text += row.columnNames()[i] + ":" + valueText(row[i]);
    }
    return text + "]";
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool containsAny(const std::string& text, const auto& needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](const auto& needle) { return text.find(needle) != std::string::npos; });
}

// ---- migrations ---------------------------------------------------------

// Runs each statement on its own, discarding its error: the step counts as
// applied whatever happened.
void executeIgnoringErrors(sql::Database& db, std::initializer_list<std::string> statements) {
    for (const std::string& sql : statements) {
        try {
            db.execute(sql);
        } catch (const sql::DatabaseError&) {
            // The older files differ; a statement that does not apply is skipped.
        }
    }
}

// An FTS4 index whose content is the DataPoint table, kept in step by
// triggers and filled from the existing rows.
std::vector<std::string> dataPointIndexStatements(const std::vector<std::string>& columns) {
    std::string declared, names, values;
    for (const auto& c : columns) {
        declared += ", \"" + c + "\"";
        names += ", \"" + c + "\"";
        values += ", new.\"" + c + "\"";
    }
    return {
        "CREATE VIRTUAL TABLE \"DataPointIndex\" USING fts4(content=\"DataPoint\"" + declared +
            ", notindexed=\"presentationTime\")",
        "CREATE TRIGGER \"__DataPointIndex_bu\" BEFORE UPDATE ON \"DataPoint\" BEGIN DELETE FROM "
        "\"DataPointIndex\" WHERE docid=old.\"rowid\"; END",
        "CREATE TRIGGER \"__DataPointIndex_bd\" BEFORE DELETE ON \"DataPoint\" BEGIN DELETE FROM "
        "\"DataPointIndex\" WHERE docid=old.\"rowid\"; END",
        "CREATE TRIGGER \"__DataPointIndex_au\" AFTER UPDATE ON \"DataPoint\" BEGIN INSERT INTO "
        "\"DataPointIndex\"(\"docid\"" +
            names + ") VALUES(new.\"rowid\"" + values + "); END",
        "CREATE TRIGGER \"__DataPointIndex_ai\" AFTER INSERT ON \"DataPoint\" BEGIN INSERT INTO "
        "\"DataPointIndex\"(\"docid\"" +
            names + ") VALUES(new.\"rowid\"" + values + "); END",
        "INSERT INTO \"DataPointIndex\"(\"DataPointIndex\") VALUES('rebuild')",
    };
}

// A snapshot of the input events per bucket of `seconds`.
std::string inputBucketsSQL(const char* table, int seconds) {
    const std::string s = std::to_string(seconds);
    return std::string("CREATE TABLE \"") + table +
           "\" AS SELECT datetime(CAST(strftime('%s', \"date\") AS INTEGER) / " + s + " * " + s +
           ", 'unixepoch') AS \"date\", count(*) AS \"count\" FROM \"DataPoint\" WHERE \"event\" IN "
           "('event:keyDown', 'event:leftMouseDown', 'event:rightMouseDown') AND strftime('%s', \"date\") IS "
           "NOT "
           "NULL GROUP BY 1 ORDER BY 1";
}

const DateFormatter& movieFileNameFormatter() {
    static const DateFormatter& formatter = []() -> const DateFormatter& {
        static DateFormatter f;
        f.setDateFormat("yyyy_MM_dd_HH_mm_ss_SSSS");
        return f;
    }();
    return formatter;
}

// Date as the system prints a date value: "2024-01-10 10:00:00 +0000".
std::string printedDate(Date date) {
    static const DateFormatter& formatter = []() -> const DateFormatter& {
        static DateFormatter f;
        f.setDateFormat("yyyy-MM-dd HH:mm:ss '+0000'");
        f.setTimeZone("UTC");
        f.setLocale("en_US_POSIX");
        return f;
    }();
    return formatter.string(date);
}

// Moves every movie file's times (and its data points) onto the date its
// file name gives, where they are a second or more apart.
void alignMovieFileTimes(sql::Database& db) {
    std::vector<DataBase::FileInfoDB> infos;
    for (const sql::Row& row : sql::Row::fetchAll(db, "SELECT rowid, * FROM \"FileInfo\""))
        infos.emplace_back(row);
    for (const auto& info : infos) {
        const std::string name = info.fileInfo->fileName.value_or("");
        const auto named = movieFileNameFormatter().date(name);
        if (!named) {
            printLine("v16: no date in file name " + name);
            continue;
        }
        const double first = info.fileInfo->firstFrameCMTime.seconds();
        const double last = info.fileInfo->lastFrameCMTime.seconds();
        const double d = named->timeIntervalSince1970() - first;
        printLine(doubleText(d) + " " + printedDate(*named));
        if (std::abs(d) < 1.0) continue;
        db.execute(
            "UPDATE \"FileInfo\" SET \"firstFrame\" = \"firstFrame\" + ?, \"lastFrame\" = \"lastFrame\" + ? "
            "WHERE \"fileName\" = ?",
            {d, d, name});
        db.execute(
            "UPDATE \"DataPoint\" SET \"presentationTime\" = \"presentationTime\" + ? WHERE "
            "\"presentationTime\" >= ? AND \"presentationTime\" <= ?",
            {d, first, last});
    }
}

const std::vector<std::string>& sharedIdentifiers() {
    static const std::vector<std::string> ids = {"ScreenSetup0",        "TZInfo0",   "FocusedWindow0",
                                                 "FocusedWindow2",      "HIDEvent0", "HIDEvent1",
                                                 "SystemNotification0", "Location0"};
    return ids;
}

}  // namespace

// ---- records ------------------------------------------------------------

DataBase::DataPoint::DataPoint(std::shared_ptr<EventMonitor::DataPoint> dataPoint)
    : dataPoint(std::move(dataPoint)) {}

DataBase::DataPoint::DataPoint(const sql::Row& row) {
    auto data = attributes(row, Columns::data);
    std::optional<CMTime> time =
        frameTime(row, Columns::presentationTime600, Columns::presentationTime, false);
    dataPoint = std::make_shared<EventMonitor::DataPoint>(
        row.require<Date>(Columns::date), row.require<std::string>(Columns::event), std::move(data), time);
    if (auto evid = row.get<std::string>(Columns::evid)) dataPoint->evid = *evid;
    dataPoint->rowID = row.get<std::int64_t>(Columns::rowid);
}

void DataBase::DataPoint::encode(sql::PersistenceContainer& container) const {
    const EventMonitor::DataPoint& p = *dataPoint;
    container.set(Columns::rowid, p.rowID);
    container.set(Columns::date, p.date);
    container.set(Columns::event, p.event);
    sql::DatabaseValue data;
    try {
        data = jsonBlob(p.data ? nlohmann::json(*p.data) : nlohmann::json(nullptr),
                        nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot be JSON; the column stays NULL.
    }
    container.set(Columns::data, std::move(data));
    container.set(Columns::presentationTime,
                  p.presentationTime ? std::optional<double>(p.presentationTime->seconds()) : std::nullopt);
    container.set(Columns::evid, p.evid);
}

DataBase::FileInfoDB::FileInfoDB(std::shared_ptr<FileInfo> fileInfo) : fileInfo(std::move(fileInfo)) {}

DataBase::FileInfoDB::FileInfoDB(const sql::Row& row) {
    auto first = frameTime(row, Columns::firstFrame600, Columns::firstFrame, true);
    auto last = frameTime(row, Columns::lastFrame600, Columns::lastFrame, true);
    if (!first) (void)row.require<double>(Columns::firstFrame);
    if (!last) (void)row.require<double>(Columns::lastFrame);
    if (*last < *first) {
        printLine("FileInfo: lastFrameCMTime < fistFrameCMTime " + rowDescription(row));
        last = first;
    }
    auto movieFiles = attributes(row, Columns::movieFiles);
    if (!movieFiles) throwUndecodable(Columns::movieFiles);
    fileInfo = std::make_shared<FileInfo>(
        row.get<std::string>(Columns::fileName), row.require<std::int32_t>(Columns::framesWritten), *first,
        *last, std::move(*movieFiles), row.require<std::string>(Columns::dataPointsFileName),
        row.get<Date>(Columns::lastCheckedAt), row.get<std::int64_t>(Columns::rowid));
}

void DataBase::FileInfoDB::encode(sql::PersistenceContainer& container) const {
    const FileInfo& f = *fileInfo;
    container.set(Columns::rowid, f.rowID);
    container.set(Columns::fileName, f.fileName.value_or(""));
    container.set(Columns::framesWritten, f.framesWritten);
    container.set(Columns::firstFrame, f.firstFrameCMTime.seconds());
    container.set(Columns::lastFrame, f.lastFrameCMTime.seconds());
    container.set(Columns::movieFiles,
                  jsonBlob(nlohmann::json(f.movieFiles), nlohmann::json::error_handler_t::replace));
    container.set(Columns::dataPointsFileName, f.dataPoints);
    container.set(Columns::lastCheckedAt, f.lastCheckedAt);
}

DataBase::PTime::PTime(const sql::Row& row) : _pt(row.require<std::int64_t>("_pt")) {}

DataBase::UserInputActivity::UserInputActivity(const sql::Row& row)
    : date(row.require<Date>("date")), count(row.require<std::int64_t>("count")) {}

DataBase::MaxDate::MaxDate(const sql::Row& row) : date(row.get<Date>("date")) {}

DataBase::EventsByDay::EventsByDay(const sql::Row& row)
    : event(row.require<std::string>("event")),
      date(row.require<Date>("date")),
      count(row.require<std::int64_t>("count")) {}

DataBase::EventDataByDay::EventDataByDay(const sql::Row& row)
    : date(row.require<Date>("date")),
      event(row.require<std::string>("event")),
      data(attributes(row, "data")) {}

DataBase::DataPointFetchable::DataPointFetchable(const sql::Row& row)
    : date(row.require<Date>("date")),
      event(row.require<std::string>("event")),
      evid(row.require<std::string>("evid")),
      data(attributes(row, "data")),
      presentationTime(row.get<double>("presentationTime")) {}

std::optional<CMTime> DataBase::DataPointFetchable::presentationCMTime() const {
    if (!presentationTime) return std::nullopt;
    return CMTime::withSeconds(*presentationTime, 600);
}

std::optional<std::string> DataBase::DataPointFetchable::appName() const {
    if (!data) return std::nullopt;
    auto it = data->find("app");
    if (it == data->end()) return std::nullopt;
    return it->second;
}

bool DataBase::DataPointFetchable::isNewApp() const {
    return event == "window:focus";
}

bool DataBase::DataPointFetchable::isBreak() const {
    return event == "event:pause" || event == "sys:idle:start" || event == "sys:sleep" ||
           event == "screen:sleep";
}

bool DataBase::DataPointFetchable::isBrowser() const {
    auto app = appName();
    if (!app) return false;
    const std::string name = lowercased(*app);
    const auto& names = EventMonitor::browserNames;
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool DataBase::DataPointFetchable::isEmail() const {
    if (!data || data->empty()) return false;
    if (appName() == "Mail") return true;
    auto url = data->find("url");
    return url != data->end() && containsAny(url->second, webMailHosts());
}

bool DataBase::DataPointFetchable::isSocialMedia() const {
    if (!isBrowser()) return false;
    auto url = data->find("url");
    return url != data->end() && containsAny(url->second, EventMonitor::socialMediaDomains);
}

const std::vector<std::string>& DataBase::webMailHosts() {
    static const std::vector<std::string> hosts = [] {
        std::vector<std::string> list;
        for (std::string_view site : EventMonitor::webMailSites) {
            if (auto scheme = site.find("://"); scheme != std::string_view::npos)
                site.remove_prefix(scheme + 3);
            list.emplace_back(site);
        }
        return list;
    }();
    return hosts;
}

// ---- the store ----------------------------------------------------------

sql::DatabaseMigrator DataBase::legacyMigrator() {
    sql::DatabaseMigrator m;
    m.registerMigration("v1", [](sql::Database& db) {
        db.execute("CREATE TABLE \"Frame\" (\"displayTime\", \"updateRects\")");
    });
    m.registerMigration("v2", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"FileInfo\" (\"fileName\" UNIQUE, \"framesWritten\" INTEGER, \"firstFrame\" "
            "DOUBLE, "
            "\"lastFrame\" DOUBLE, \"dataPointsFileName\", \"movieFiles\")");
    });
    m.registerMigration("v3", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"DataPoint\" (\"date\" DATETIME, \"event\", \"data\", \"presentationTime\" "
            "DOUBLE)");
    });
    m.registerMigration("v4", [](sql::Database& db) {
        for (const auto& sql : dataPointIndexStatements({"date", "event", "data", "presentationTime"}))
            db.execute(sql);
    });
    m.registerMigration("v5", [](sql::Database& db) {
        db.execute("CREATE TABLE \"Location\" (\"lat\" DOUBLE, \"long\" DOUBLE, \"date\" DATETIME)");
    });
    m.registerMigration(
        "v7", [](sql::Database& db) { db.execute("ALTER TABLE \"Location\" ADD COLUMN \"data\""); });
    m.registerMigration("v13", [](sql::Database& db) {
        executeIgnoringErrors(
            db, {"ALTER TABLE \"DataPoint\" ADD COLUMN \"evid\"", "DROP TABLE \"DataPointIndex\"",
                 "DROP TRIGGER \"__DataPointIndex_bu\"", "DROP TRIGGER \"__DataPointIndex_bd\"",
                 "DROP TRIGGER \"__DataPointIndex_au\"", "DROP TRIGGER \"__DataPointIndex_ai\""});
        for (const auto& sql :
             dataPointIndexStatements({"date", "event", "data", "evid", "presentationTime"}))
            executeIgnoringErrors(db, {sql});
    });
    m.registerMigration("v14", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"WindowPosition\" (\"date\" DATETIME, \"presentationTime\" DOUBLE, \"data\")");
        db.execute(
            "CREATE INDEX \"WindowPosition_on_presentationTime\" ON "
            "\"WindowPosition\"(\"presentationTime\")");
    });
    m.registerMigration("v16", alignMovieFileTimes);
    m.registerMigration("v17", [](sql::Database& db) {
        db.execute("CREATE INDEX \"eventTime\" ON \"dataPoint\"(\"event\", \"presentationTime\")");
    });
    m.registerMigration("v18", [](sql::Database& db) {
        db.execute("CREATE INDEX \"locationDate\" ON \"location\"(\"date\")");
    });
    m.registerMigration("v20", [](sql::Database& db) {
        executeIgnoringErrors(db, {"ALTER TABLE \"FileInfo\" ADD COLUMN \"lastCheckedAt\""});
    });
    m.registerMigration("v21", [](sql::Database& db) {
        executeIgnoringErrors(
            db, {"CREATE TABLE \"MainDataPoint\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, "
                 "\"date\" DATETIME, \"event\" TEXT, \"browserId\" TEXT, \"url\" TEXT, \"title\" TEXT, "
                 "\"referringVisitId\" TEXT, \"transition\" TEXT, \"browser\" TEXT, \"browserGuid\" TEXT, "
                 "\"visitId\" TEXT, \"windowId\" INTEGER, \"tabId\" INTEGER, \"dateDOMReady\" DATETIME)",
                 "CREATE TABLE \"SideDataPoint\" (\"date\" DATETIME, \"visitId\" TEXT, \"event\" TEXT, "
                 "\"parentId\" TEXT, \"data\" TEXT)"});
    });
    m.registerMigration("v22", [](sql::Database& db) {
        executeIgnoringErrors(db, {"CREATE INDEX \"DataPointDate\" ON \"DataPoint\"(\"date\")"});
    });
    m.registerMigration("v23", [](sql::Database& db) {
        executeIgnoringErrors(
            db, {"CREATE TABLE \"BrowserContentSwitch\" (\"browserGuid\" TEXT, \"windowId\" TEXT, "
                 "\"tabId\" TEXT, \"switchType\" TEXT, \"switchAt\" TEXT, \"data\" TEXT)",
                 "ALTER TABLE \"MainDataPoint\" ADD COLUMN \"closedAt\" DATETIME",
                 "ALTER TABLE \"MainDataPoint\" ADD COLUMN \"closedReason\" TEXT"});
    });
    m.registerMigration("v24", [](sql::Database& db) {
        executeIgnoringErrors(db,
                              {"CREATE INDEX \"DataPointEventDate\" ON \"DataPoint\"(\"event\", \"date\")"});
    });
    m.registerMigration("v25", [](sql::Database& db) {
        executeIgnoringErrors(db, {inputBucketsSQL("UserInputEventsBy10Min", 600)});
    });
    m.registerMigration("v26", [](sql::Database& db) {
        executeIgnoringErrors(db, {inputBucketsSQL("UserInputEventsBy1Min", 60)});
    });
    return m;
}

sql::DatabaseMigrator DataBase::sharedMigrator() {
    // The steps shared with app.db run the very bodies app.db runs, from the
    // record types that own them; one whose owner has not provided it yet is
    // left out, never faked.
    MainMigrations shared;
    ScreenSetup::registerMigrations(shared);
    TZInfo::registerMigrations(shared);
    FocusedWindow::registerMigrations(shared);
    registerSharedInputMigrations(shared);
    shared.add("Location0", Location::createTable);
    return shared.migrator();
}

std::vector<std::string> DataBase::migrationIdentifiers() {
    auto ids = legacyMigrator().registeredIdentifiers();
    for (auto& id : sharedMigrator().registeredIdentifiers()) ids.push_back(id);
    return ids;
}

void DataBase::migrate(sql::DatabasePool& pool) {
    legacyMigrator().migrate(pool);
    sql::DatabaseMigrator shared = sharedMigrator();
    const auto& allowed = sharedIdentifiers();
    for (const auto& id : shared.registeredIdentifiers())
        if (shouldNeverHappen(std::find(allowed.begin(), allowed.end(), id) == allowed.end(),
                              [&] { return "not a step of the recording-data file: " + id; }))
            return;
    shared.migrate(pool);
}

DataBase::DataBase(const std::filesystem::path& file, bool ro)
    : DataBase(
          [&] {
              sql::Configuration configuration;
              configuration.readonly = ro;
              return sql::DatabasePool::open(file.string(), configuration);
          }(),
          !ro) {}

DataBase::DataBase(std::shared_ptr<sql::DatabasePool> dbQueue) : DataBase(std::move(dbQueue), true) {}

DataBase::DataBase(std::shared_ptr<sql::DatabasePool> dbQueue, bool migrate) : dbQueue_(std::move(dbQueue)) {
    const std::string& path = dbQueue_->path();
    if (path.rfind("file:", 0) == 0) {
        QUrl url(QString::fromStdString(path));
        if (url.isValid()) url_ = url;
    } else if (!path.empty() && path != ":memory:") {
        url_ = QUrl::fromLocalFile(QString::fromStdString(path));
    }
    if (migrate) DataBase::migrate(*dbQueue_);
    periodicFlushTimer_ =
        TracingTimer::scheduledTimer(flushInterval, true, [this](QTimer&) { periodicFlush(); });
}

DataBase::~DataBase() {
    periodicFlushTimer_.reset();
}

std::shared_ptr<sql::DatabasePool> DataBase::dbQueue() const {
    std::lock_guard lock(poolMutex_);
    return dbQueue_;
}

void DataBase::setDbQueue(std::shared_ptr<sql::DatabasePool> dbQueue) {
    std::lock_guard lock(poolMutex_);
    dbQueue_ = std::move(dbQueue);
}

void DataBase::recordDataPoint(std::shared_ptr<EventMonitor::DataPoint> dataPoint) {
    recordDataQueue_.async(
        [this, dataPoint = std::move(dataPoint)] { records_.push_back({DataPoint(dataPoint)}); });
}

void DataBase::recordFileInfo(std::shared_ptr<FileInfo> fileInfo) {
    recordDataQueue_.async(
        [this, fileInfo = std::move(fileInfo)] { records_.push_back({FileInfoDB(fileInfo)}); });
}

void DataBase::doFlush(std::function<void()> completion) {
    recordDataQueue_.sync([&] { flushBody(completion); });
}

void DataBase::close(std::function<void()> doneCallback) {
    periodicFlushTimer_.reset();
    recordDataQueue_.sync([&] { flushBody(doneCallback); });
    setDbQueue(nullptr);
}

std::size_t DataBase::pendingCount() {
    std::size_t count = 0;
    recordDataQueue_.sync([&] { count = records_.size(); });
    return count;
}

void DataBase::flushBody(const std::function<void()>& completion) {
    if (records_.empty()) {
        if (completion) completion();
        return;
    }
    const auto pool = dbQueue();
    if (!pool) {
        printLine("DataBase: no open database, " + std::to_string(records_.size()) + " records kept");
        return;
    }

    // Row ids learnt inside a transaction that does not commit must not
    // survive it: the rows are gone.
    std::vector<std::optional<std::int64_t>> rowIDs;
    rowIDs.reserve(records_.size());
    auto rowIDOf = [](PendingRecord& r) -> std::optional<std::int64_t>& {
        return std::visit(
            [](auto& record) -> std::optional<std::int64_t>& {
                if constexpr (std::is_same_v<std::decay_t<decltype(record)>, DataPoint>)
                    return record.dataPoint->rowID;
                else
                    return record.fileInfo->rowID;
            },
            r.record);
    };
    for (auto& r : records_) rowIDs.push_back(rowIDOf(r));

    std::vector<bool> failed(records_.size(), false);
    try {
        pool->write([&](sql::Database& db) {
            for (std::size_t i = 0; i < records_.size(); ++i) {
                try {
                    db.inSavepoint([&](sql::Database& db) {
                        std::visit([&](auto& record) { record.save(db); }, records_[i].record);
                    });
                } catch (const sql::DatabaseError& error) {
                    // A record the file refuses (a constraint, a value of the
                    // wrong type) is set aside; anything else fails the batch.
                    const int code = error.resultCode();
                    if (code != SQLITE_CONSTRAINT && code != SQLITE_MISMATCH && code != SQLITE_TOOBIG &&
                        code != SQLITE_NOTFOUND)
                        throw;
                    printLine(error.description());
                    failed[i] = true;
                    rowIDOf(records_[i]) = rowIDs[i];
                }
            }
        });
    } catch (const std::exception& error) {
        printLine(error.what());
        for (std::size_t i = 0; i < records_.size(); ++i) rowIDOf(records_[i]) = rowIDs[i];
        return;
    }

    std::vector<PendingRecord> kept;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (!failed[i]) continue;
        PendingRecord& r = records_[i];
        if (++r.failedSaves >= maximumSaveAttempts) {
            printLine("DataBase: record dropped after " + std::to_string(r.failedSaves) + " failed saves: " +
                      std::visit(
                          [](auto& record) {
                              if constexpr (std::is_same_v<std::decay_t<decltype(record)>, DataPoint>)
                                  return record.dataPoint->description();
                              else
                                  return record.fileInfo->description();
                          },
                          r.record));
            continue;
        }
        kept.push_back(std::move(r));
    }
    const bool complete = std::none_of(failed.begin(), failed.end(), [](bool f) { return f; });
    records_ = std::move(kept);
    if (complete && completion) completion();
}

}  // namespace mnemix

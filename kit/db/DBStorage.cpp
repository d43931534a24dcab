#include "db/DBStorage.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <QtGlobal>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Failure.h"
#include "common/Log.h"
#include "common/Stats.h"
#include "db/Application.h"
#include "db/ApplicationWindowDB.h"
#include "db/BrowserRecordTables.h"
#include "db/FocusedWindow.h"
#include "db/Folder.h"
#include "db/FrameOCR.h"
#include "db/HIDEvent.h"
#include "db/HistorizedValue.h"
#include "db/Location.h"
#include "db/MainMigrations.h"
#include "db/ScreenSetup.h"
#include "db/TZInfo.h"
#include "db/WebSession.h"
#include "platform/CrashReporting.h"
#include "platform/UserDefaults.h"
#include "sql/DatabaseError.h"

namespace mnemix {

namespace {

constexpr const char* traceKey = "T52_TRACE_SQL";
constexpr int maximumAttempts = 5;

struct Hooks {
    std::mutex mutex;
    DBStorage::Sleeper sleeper;
    std::map<DBStorage::OldDataCopy, DBStorage::MigrateFromOld> migrateFromOld;
    std::vector<DBStorage::MigrationOwner> migrationOwners;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

void sleepFor(int seconds) {
    DBStorage::Sleeper sleeper;
    {
        auto& h = hooks();
        std::lock_guard lock(h.mutex);
        sleeper = h.sleeper;
    }
    if (sleeper)
        sleeper(seconds);
    else
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void reportLocked(const std::string& path, int seconds) {
    const std::string text = fmt::format("DataBase locked.\nPath:'{}'\nSleep: {}", path, seconds);
    platform::CrashReporter::shared()->event(platform::CrashEventLevel::warning, text);
    qCInfo(OSLog::lifecycle, "%s", text.c_str());
}

void reportOpenFailed(const std::string& path, const std::string& description) {
    const std::string text = fmt::format("DataBase open failed.\nPath:'{}'\nError: '{}'", path, description);
    platform::CrashReporter::shared()->event(platform::CrashEventLevel::error, text);
    qCCritical(OSLog::lifecycle, "%s", text.c_str());
}

}  // namespace

const char* DBStorageError::what() const noexcept {
    switch (code_) {
        case Code::appBundleInfoIncomplete:
            return "appBundleInfoIncomplete";
        case Code::hidingHiddenApp:
            return "hidingHiddenApp";
        case Code::activatingActiveApp:
            return "activatingActiveApp";
        case Code::stateInconsistent:
            return "stateInconsistent";
    }
    return "DBStorageError";
}

DBStorage::Sleeper DBStorage::setSleeper(Sleeper sleeper) {
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    return std::exchange(h.sleeper, std::move(sleeper));
}

void DBStorage::setMigrateFromOld(OldDataCopy copy, MigrateFromOld migrateFromOld) {
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    if (migrateFromOld)
        h.migrateFromOld[copy] = std::move(migrateFromOld);
    else
        h.migrateFromOld.erase(copy);
}

void DBStorage::addMigrationOwner(MigrationOwner owner) {
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    h.migrationOwners.push_back(owner);
}

std::optional<std::string> DBStorage::traceMode() {
    if (qEnvironmentVariableIsSet(traceKey)) return qEnvironmentVariable(traceKey).toStdString();
    return platform::UserDefaults::standard().stringValue(traceKey);
}

void DBStorage::traceSQL(const sql::TraceEvent& event, const std::optional<std::string>& mode) {
    auto stats = Stats::global();
    stats->count(Stats::Event::sqlStatement);
    if (event.duration > 0)
        stats->add("time:sqlElapsed", static_cast<std::uint64_t>(event.duration * 1000.0));
    if (!mode) return;
    if (*mode == "stdout") {
        printLine(event.description());
    } else if (*mode == "os_log") {
        qInfo("SQL %s", event.description().c_str());
    }
}

sql::DatabaseMigrator DBStorage::mainMigrator() {
    MainMigrations migrations;
    // One line per subsystem that owns steps of app.db; each adds the bodies
    // of its own identifiers and the fixed order does the rest.
    db::registerApplicationMigrations(migrations);
    ScreenSetup::registerMigrations(migrations);
    TZInfo::registerMigrations(migrations);
    WebSession::registerMigrations(migrations);
    registerBrowserRecordTableMigrations(migrations);
    registerHistorizedValueMigrations(migrations);
    FocusedWindow::registerMigrations(migrations);
    ApplicationWindowDB::migrate(migrations);
    registerInputActivityMigrations(migrations);
    Location::registerMigrations(migrations);
    Folder::registerMigrations(migrations);
    FrameOCR::registerMigrations(migrations);
    std::vector<MigrationOwner> owners;
    {
        auto& h = hooks();
        std::lock_guard lock(h.mutex);
        owners = h.migrationOwners;
    }
    for (MigrationOwner owner : owners) owner(migrations);
    return migrations.migrator();
}

std::shared_ptr<sql::DatabasePool> DBStorage::open(const std::filesystem::path& outputURL, bool readOnly,
                                                   const sql::DatabaseMigrator* migrator) {
    const std::optional<std::string> mode = traceMode();

    sql::Configuration configuration;
    configuration.readonly = readOnly;
    // Several scripts and triggers of app.db write string constants in
    // double quotes.
    configuration.acceptsDoubleQuotedStringLiterals = true;
    configuration.busyMode = sql::BusyMode::immediateError;
    configuration.prepareDatabase = [mode](sql::Database& db) {
        db.traceProfile([mode](const sql::TraceEvent& event) { traceSQL(event, mode); });
    };

    const std::string path = outputURL.string();
    for (int attempt = 0;;) {
        try {
            std::filesystem::create_directories(std::filesystem::absolute(outputURL).parent_path());
            auto pool = sql::DatabasePool::open(sql::fileURI(path), configuration);
            if (readOnly) return pool;
            if (migrator)
                migrator->migrate(*pool);
            else
                mainMigrator().migrate(*pool);
            return pool;
        } catch (const sql::DatabaseError& error) {
            // Only SQLite's own text counts as a lock held by the other
            // process; anything else is no reason to wait.
            if (error.message() != "database is locked") {
                reportOpenFailed(path, error.description());
                return nullptr;
            }
            reportLocked(path, attempt);
            sleepFor(attempt);
            ++attempt;
            if (attempt >= maximumAttempts) return nullptr;
        } catch (const std::exception& error) {
            reportOpenFailed(path, error.what());
            return nullptr;
        }
    }
}

void DBStorage::migrate(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    if (!std::filesystem::exists(from, ec) || !std::filesystem::exists(to, ec)) return;

    struct Step {
        std::vector<const char*> names;
        OldDataCopy copy;
    };
    const std::array<Step, 5> steps = {{
        {{"Location"}, OldDataCopy::location},
        {{"ScreenSetup"}, OldDataCopy::screenSetup},
        {{"TZInfo", "HIDEvent"}, OldDataCopy::hidEvent},
        {{"SystemNotification", "BrowserURLVisited", "BrowserURLVisitedDetail"},
         OldDataCopy::browserURLVisitedDetail},
        {{"BrowserContextSwitch"}, OldDataCopy::browserContextSwitch},
    }};
    std::vector<MigrateFromOld> copies;
    {
        auto& h = hooks();
        std::lock_guard lock(h.mutex);
        for (const Step& step : steps) {
            auto it = h.migrateFromOld.find(step.copy);
            // Better no conversion than one that silently leaves tables out.
            if (it == h.migrateFromOld.end())
                throw TextError(std::string("DBStorage.migrate: no copy step for ") + step.names.back());
            copies.push_back(it->second);
        }
    }

    // The default settings, except that double-quoted string literals are
    // accepted: app.db's own migrations need them, as in open().
    sql::Configuration destinationConfiguration;
    destinationConfiguration.acceptsDoubleQuotedStringLiterals = true;
    auto destination = sql::DatabasePool::open(to.string(), destinationConfiguration);
    mainMigrator().migrate(*destination);

    sql::Configuration sourceConfiguration = destinationConfiguration;
    sourceConfiguration.readonly = true;
    auto source = sql::DatabasePool::open(from.string(), sourceConfiguration);

    printLine("\n\nWARNING - THIS CAN TAKE A LONG TIME - WAIT FOR MIGRATION DONE MESSAGE\n\n");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (const char* name : steps[i].names) printLine(name);
        source->read(
            [&](sql::Database& old) { destination->write([&](sql::Database& db) { copies[i](db, old); }); });
    }
    printLine("MIGRATION DONE \n\n");
}

}  // namespace mnemix

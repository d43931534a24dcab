#include "db/Application.h"

#include <QtGlobal>
#include <cstdio>
#include <string>

#include "common/Failure.h"
#include "db/DBStorage.h"
#include "db/MainMigrations.h"
#include "sql/Row.h"

namespace mnemix::db {

namespace {

const std::string unknown = "unknown";

std::string orUnknown(const std::optional<std::string>& text) {
    return text && !text->empty() ? *text : unknown;
}

bool isMissing(const std::optional<std::string>& text) {
    return !text || text->empty();
}

const char* const createApplication =
    "CREATE TABLE \"Application\" ("
    "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
    "\"localizedName\" TEXT, "
    "\"bundleIdentifier\" TEXT, "
    "\"bundleURL\" TEXT, "
    "\"executableURL\" TEXT, "
    "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP); "
    "CREATE INDEX \"Application_on_bundleIdentifier\" ON \"Application\"(\"bundleIdentifier\")";

const char* const createApplicationRun =
    "CREATE TABLE \"ApplicationRun\" ("
    "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
    "\"applicationId\" INTEGER REFERENCES \"Application\"(\"id\") ON DELETE CASCADE, "
    "\"processIdentifier\" INTEGER, "
    "\"launchedAt\" DATETIME, "
    "\"terminatedAt\" DATETIME, "
    "\"reveivedDidTerminate\" BOOLEAN, "
    "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)";

// applicationRunId is declared TEXT: the stored ids have text affinity and
// are compared with ApplicationRun.id through SQLite's numeric conversion.
const char* const createApplicationState =
    "CREATE TABLE \"ApplicationState\" ("
    "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
    "\"applicationRunId\" TEXT REFERENCES \"ApplicationRun\"(\"id\") ON DELETE CASCADE, "
    "\"state\" TEXT, "
    "\"startedAt\" DATETIME, "
    "\"endedAt\" DATETIME, "
    "\"didStart\" BOOLEAN, "
    "\"didEnd\" BOOLEAN, "
    "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)";

const char* const createHeartbeat =
    "CREATE TABLE \"ApplicationMonitorHeartbeat\" (\"id\" INTEGER, \"aliveAt\" DATETIME)";
const char* const insertHeartbeat =
    "insert into ApplicationMonitorHeartbeat (id, aliveAt) values (1, CURRENT_TIMESTAMP)";

const char* const createVisitedLocation =
    "CREATE TABLE \"VisitedLocation\" ("
    "\"lastVisitAt\" DATETIME, "
    "\"centerLatitude\" DOUBLE, "
    "\"centerLongitude\" DOUBLE, "
    "\"name\" TEXT, "
    "\"alias\" TEXT, "
    "\"description\" TEXT, "
    "\"city\" TEXT, "
    "\"country\" TEXT, "
    "\"radius\" DOUBLE, "
    "\"points\" INTEGER)";

const char* const createDataMigration =
    "CREATE TABLE DataMigration (id TEXT, isExecuted BOOL DEFAULT 'false')";

const char* const createActiveApplication =
    "create view ActiveApplication AS\n"
    "select\n"
    "    ApplicationState.*,\n"
    "    CAST((JULIANDAY(ApplicationState.endedAt) - JULIANDAY(ApplicationState.startedAt)) * 24 * 60 * 60 "
    "AS "
    "DOUBLE) as duration,\n"
    "    ApplicationRun.*,\n"
    "    Application.*\n"
    "from\n"
    "    ApplicationState\n"
    "        JOIN ApplicationRun on (ApplicationState.applicationRunId = ApplicationRun.id)\n"
    "        JOIN Application on (ApplicationRun.applicationId = Application.id)\n"
    "where\n"
    "    state = 'active'\n"
    "    AND ApplicationState.endedAt is NOT NULL";

const char* const addVisitedLocationId = "ALTER TABLE VisitedLocation ADD COLUMN id TEXT DEFAULT ''";
// On its own and IF NOT EXISTS: a file whose VisitedLocation already has an
// id must still get this table.
const char* const createLocationVisit =
    "CREATE TABLE IF NOT EXISTS LocationVisit (id TEXT, \"from\" DATETIME, \"to\" DATETIME, "
    "visitedLocationId TEXT)";

const char* const browsersAtDate =
    "                                    select * from ApplicationState\n"
    "                                    WHERE\n"
    "                                    applicationRunId in (\n"
    "                                        select id from ApplicationRun\n"
    "                                        WHERE date(launchedAt) <= Date(?)\n"
    "                                            AND date(terminatedAt) >= Date(?)\n"
    "                                            AND applicationId in (\n"
    "                                                select id from Application\n"
    "                                                WHERE bundleIdentifier in ( ";

// The step never fails: a statement that fails is printed and the next one
// still runs, each undone on its own.
void executePrintingError(sql::Database& db, const char* sql) {
    try {
        db.inSavepoint([&](sql::Database& db) { db.execute(sql); });
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        std::fflush(stdout);
    }
}

}  // namespace

Date bootTime() {
    static const Date value = [] {
        int errorNumber = 0;
        const auto seconds = platform::bootTimeSince1970(&errorNumber);
        if (!seconds) qFatal("Could not get boot time, errno: %d", errorNumber);
        return Date::fromTimeIntervalSince1970(static_cast<double>(*seconds));
    }();
    return value;
}

Date launchDateOrBootTime(const platform::RunningApplication& runningApplication) {
    if (!runningApplication.launchDateMs) return bootTime();
    // From integer milliseconds, so the stored text is the same on every read.
    const std::int64_t sinceReferenceMs =
        *runningApplication.launchDateMs - static_cast<std::int64_t>(Date::referenceSince1970) * 1000;
    return Date::fromTimeIntervalSinceReferenceDate(static_cast<double>(sinceReferenceMs) / 1000.0);
}

// MARK: Application

Application::Application(const platform::RunningApplication& runningApplication)
    : localizedName(orUnknown(runningApplication.localizedName)),
      bundleIdentifier(orUnknown(runningApplication.bundleIdentifier)),
      bundleURL(orUnknown(runningApplication.bundleURL)),
      executableURL(orUnknown(runningApplication.executableURL)) {}

Application::Application(const sql::Row& row)
    : id(row.get<std::int64_t>("id")),
      localizedName(row.require<std::string>("localizedName")),
      bundleIdentifier(row.require<std::string>("bundleIdentifier")),
      bundleURL(row.require<std::string>("bundleURL")),
      executableURL(row.require<std::string>("executableURL")),
      createdAt(row.get<Date>("createdAt")) {}

void Application::encode(sql::PersistenceContainer& container) const {
    container.set("id", id);
    container.set("localizedName", localizedName);
    container.set("bundleIdentifier", bundleIdentifier);
    container.set("bundleURL", bundleURL);
    container.set("executableURL", executableURL);
}

Application Application::findOrCreate(sql::Database& db,
                                      const platform::RunningApplication& runningApplication) {
    if (isMissing(runningApplication.bundleIdentifier) || isMissing(runningApplication.bundleURL))
        throw DBStorageError(DBStorageError::Code::appBundleInfoIncomplete);
    if (auto found = fetchOne(db, "select * from Application where bundleIdentifier = ? and bundleURL = ?",
                              {*runningApplication.bundleIdentifier, *runningApplication.bundleURL}))
        return *found;
    Application app(runningApplication);
    app.save(db);
    return app;
}

// MARK: ApplicationState

ApplicationState::ApplicationState(std::int64_t applicationRunId, std::string state, Date startedAt,
                                   std::optional<bool> didStart)
    : applicationRunId(applicationRunId), state(std::move(state)), startedAt(startedAt), didStart(didStart) {}

ApplicationState::ApplicationState(const sql::Row& row)
    : id(row.get<std::int64_t>("id")),
      applicationRunId(row.require<std::int64_t>("applicationRunId")),
      state(row.require<std::string>("state")),
      startedAt(row.require<Date>("startedAt")),
      endedAt(row.get<Date>("endedAt")),
      didStart(row.get<bool>("didStart")),
      didEnd(row.get<bool>("didEnd")),
      createdAt(row.get<Date>("createdAt")) {}

void ApplicationState::encode(sql::PersistenceContainer& container) const {
    container.set("id", id);
    container.set("applicationRunId", applicationRunId);
    container.set("state", state);
    container.set("startedAt", startedAt);
    container.set("endedAt", endedAt);
    container.set("didStart", didStart);
    container.set("didEnd", didEnd);
}

std::vector<ApplicationState> ApplicationState::getBrowsersAtDate(sql::Database& db,
                                                                  const std::vector<std::string>& bundleIds,
                                                                  Date date) {
    std::string sql = browsersAtDate;
    sql::StatementArguments arguments{date, date};
    for (std::size_t i = 0; i < bundleIds.size(); ++i) {
        if (i > 0) sql += ",";
        sql += "?";
        arguments.append(bundleIds[i]);
    }
    sql += ")))";
    return fetchAll(db, sql, arguments);
}

// MARK: ApplicationRun

ApplicationRun::ApplicationRun(const Application& app, const platform::RunningApplication& runningApplication)
    : processIdentifier(static_cast<std::int32_t>(runningApplication.processIdentifier)),
      launchedAt(launchDateOrBootTime(runningApplication)),
      reveivedDidTerminate(false) {
    shouldNeverHappen(!app.id, "ApplicationRun of an unstored Application");
    applicationID = app.id.value_or(0);
}

ApplicationRun::ApplicationRun(const sql::Row& row)
    : id(row.get<std::int64_t>("id")),
      applicationID(row.require<std::int64_t>("applicationId")),
      processIdentifier(row.require<std::int32_t>("processIdentifier")),
      launchedAt(row.require<Date>("launchedAt")),
      terminatedAt(row.get<Date>("terminatedAt")),
      reveivedDidTerminate(row.get<bool>("reveivedDidTerminate")),
      createdAt(row.get<Date>("createdAt")) {}

void ApplicationRun::encode(sql::PersistenceContainer& container) const {
    container.set("id", id);
    container.set("applicationId", applicationID);
    container.set("processIdentifier", processIdentifier);
    container.set("launchedAt", launchedAt);
    container.set("terminatedAt", terminatedAt);
    container.set("reveivedDidTerminate", reveivedDidTerminate);
}

ApplicationRun ApplicationRun::findOrCreate(sql::Database& db,
                                            const platform::RunningApplication& runningApplication) {
    Application app = Application::findOrCreate(db, runningApplication);
    const Date launchDate = launchDateOrBootTime(runningApplication);
    // Same application row and the same stored launch text (to the
    // millisecond); the process id plays no part.
    if (auto run = fetchOne(db, "select * from ApplicationRun where applicationId = ? and launchedAt = ?",
                            {app.id, launchDate})) {
        run->terminatedAt.reset();
        run->reveivedDidTerminate.reset();
        run->app = std::move(app);
        run->update(db);
        return std::move(*run);
    }
    ApplicationRun run(app, runningApplication);
    run.app = std::move(app);
    run.save(db);
    if (runningApplication.isActive) run.startActive(db, false);
    if (runningApplication.isHidden) run.startHidden(db, false);
    return run;
}

void ApplicationRun::start(sql::Database& db, std::optional<ApplicationState>& slot, const char* kind,
                           bool didStart) {
    shouldNeverHappen(!id, "state of an unstored ApplicationRun");
    // Held before the insert: a failed insert still blocks a second start
    // of the same kind until it is ended.
    slot.emplace(id.value_or(0), kind, Date::now(), didStart);
    slot->save(db);
}

void ApplicationRun::end(sql::Database& db, std::optional<ApplicationState>& slot, bool didEnd) {
    if (!slot) throw DBStorageError(DBStorageError::Code::stateInconsistent);
    slot->didEnd = didEnd;
    slot->endedAt = Date::now();
    slot->save(db);
    slot.reset();
}

void ApplicationRun::startActive(sql::Database& db, bool didStart) {
    if (activeState) throw DBStorageError(DBStorageError::Code::activatingActiveApp);
    start(db, activeState, "active", didStart);
}

void ApplicationRun::startHidden(sql::Database& db, bool didStart) {
    if (hiddenState) throw DBStorageError(DBStorageError::Code::hidingHiddenApp);
    start(db, hiddenState, "hidden", didStart);
}

void ApplicationRun::endActive(sql::Database& db, bool didEnd) {
    end(db, activeState, didEnd);
}

void ApplicationRun::endHidden(sql::Database& db, bool didEnd) {
    end(db, hiddenState, didEnd);
}

// MARK: migrations

void registerApplicationMigrations(MainMigrations& migrations) {
    migrations.add("App1", [](sql::Database& db) {
        db.execute(createApplication);
        db.execute(createApplicationRun);
        db.execute(createApplicationState);
    });
    migrations.add("App2", [](sql::Database& db) {
        db.execute(createHeartbeat);
        db.execute(insertHeartbeat);
    });
    migrations.add("App3", [](sql::Database& db) { db.execute(createVisitedLocation); });
    migrations.add("App4", [](sql::Database& db) {
        db.execute("ALTER TABLE VisitedLocation ADD COLUMN postalAddress TEXT DEFAULT ''");
        db.execute("ALTER TABLE VisitedLocation ADD COLUMN administrativeArea TEXT DEFAULT ''");
        db.execute("ALTER TABLE VisitedLocation ADD COLUMN isoCountryCode TEXT DEFAULT ''");
    });
    migrations.add("App5", [](sql::Database& db) { db.execute(createDataMigration); });
    migrations.add("App6", [](sql::Database& db) { db.execute(createActiveApplication); });
    migrations.add("App7", [](sql::Database& db) {
        executePrintingError(db, addVisitedLocationId);
        executePrintingError(db, createLocationVisit);
    });
}

}  // namespace mnemix::db

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "platform/RunningApplication.h"
#include "sql/Record.h"

namespace mnemix {
class MainMigrations;
}

// The window monitor has an Application of its own; these are the activity
// database's records.
namespace mnemix::db {

// The machine's boot time in whole seconds, read once per process. Stops the
// process with "Could not get boot time, errno: <n>" when the kernel does not
// tell.
Date bootTime();

// The launch date of a running application, or bootTime() without one.
Date launchDateOrBootTime(const platform::RunningApplication& runningApplication);

// One row per application bundle (bundle identifier and path) ever seen.
class Application : public sql::Record<Application> {
public:
    std::optional<std::int64_t> id;
    std::string localizedName;
    std::string bundleIdentifier;
    std::string bundleURL;  // a path, not a URL text
    std::string executableURL;
    std::optional<Date> createdAt;  // filled by the database, never written

    // Unstored; what the running application does not tell is "unknown".
    explicit Application(const platform::RunningApplication& runningApplication);
    explicit Application(const sql::Row& row);

    static std::string databaseTableName() { return "Application"; }
    void encode(sql::PersistenceContainer& container) const;

    // The stored application of (bundle identifier, bundle path), inserted
    // when missing. Throws DBStorageError appBundleInfoIncomplete without
    // either.
    static Application findOrCreate(sql::Database& db,
                                    const platform::RunningApplication& runningApplication);
};

// One stretch during which a run was frontmost ("active") or hidden.
class ApplicationState : public sql::Record<ApplicationState> {
public:
    std::optional<std::int64_t> id;
    std::int64_t applicationRunId = 0;
    std::string state;
    Date startedAt;
    std::optional<Date> endedAt;
    std::optional<bool> didStart;
    std::optional<bool> didEnd;
    std::optional<Date> createdAt;

    ApplicationState(std::int64_t applicationRunId, std::string state, Date startedAt,
                     std::optional<bool> didStart);
    explicit ApplicationState(const sql::Row& row);

    static std::string databaseTableName() { return "ApplicationState"; }
    void encode(sql::PersistenceContainer& container) const;

    // Every state of every run of the given bundles that had started on or
    // before the date's UTC day and ended on or after it.
    static std::vector<ApplicationState> getBrowsersAtDate(sql::Database& db,
                                                           const std::vector<std::string>& bundleIds,
                                                           Date date);
};

// One launch of an application. The open states are held here in memory
// only: a run fetched again holds none. One owner at a time.
class ApplicationRun : public sql::Record<ApplicationRun> {
public:
    std::optional<std::int64_t> id;
    std::int64_t applicationID = 0;
    std::int32_t processIdentifier = 0;
    Date launchedAt;
    std::optional<Date> terminatedAt;
    std::optional<bool> reveivedDidTerminate;
    std::optional<Date> createdAt;

    std::optional<Application> app;
    std::optional<ApplicationState> hiddenState;
    std::optional<ApplicationState> activeState;

    // Unstored; the application must be stored.
    ApplicationRun(const Application& app, const platform::RunningApplication& runningApplication);
    explicit ApplicationRun(const sql::Row& row);

    static std::string databaseTableName() { return "ApplicationRun"; }
    void encode(sql::PersistenceContainer& container) const;

    // The stored run of (application, launch date to the millisecond),
    // reopened when found; a new one gets its initial states ("active", then
    // "hidden", both not seen starting).
    static ApplicationRun findOrCreate(sql::Database& db,
                                       const platform::RunningApplication& runningApplication);

    // Open and store a state; DBStorageError activatingActiveApp or
    // hidingHiddenApp when one of that kind is already open.
    void startActive(sql::Database& db, bool didStart);
    void startHidden(sql::Database& db, bool didStart);
    // End and store the open state; DBStorageError stateInconsistent when
    // none of that kind is open. A failed save keeps it open.
    void endActive(sql::Database& db, bool didEnd);
    void endHidden(sql::Database& db, bool didEnd);

private:
    void start(sql::Database& db, std::optional<ApplicationState>& slot, const char* kind, bool didStart);
    void end(sql::Database& db, std::optional<ApplicationState>& slot, bool didEnd);
};

// "App1" to "App7".
void registerApplicationMigrations(MainMigrations& migrations);

}  // namespace mnemix::db

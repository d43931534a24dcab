#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sql/Database.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"

namespace mnemix {

class MainMigrations;

// Errors of the activity database's records.
class DBStorageError : public std::exception {
public:
    enum class Code {
        appBundleInfoIncomplete,
        hidingHiddenApp,
        activatingActiveApp,
        stateInconsistent,
    };

    explicit DBStorageError(Code code) : code_(code) {}
    Code code() const { return code_; }
    // The case's name ("stateInconsistent").
    const char* what() const noexcept override;
    bool operator==(const DBStorageError& other) const { return code_ == other.code_; }

private:
    Code code_;
};

// The one place where the system opens its SQLite databases, and the owner
// of app.db's migrations. Holds no state of its own.
class DBStorage {
public:
    DBStorage() = delete;

    // Opens the pool of the file at `outputURL` (a path; the folder chain is
    // created first, also for read-only opens). Read-only: the pool is
    // returned unmigrated. Otherwise it is migrated with `migrator`, or with
    // mainMigrator() when none is given. While another process holds the
    // database locked it tries five times, sleeping 0, 1, 2, 3 and 4 s after
    // the attempts, so it may block the calling thread for 10 s. Every
    // failure is reported (crash event and Lifecycle log) and gives nullptr.
    static std::shared_ptr<sql::DatabasePool> open(const std::filesystem::path& outputURL, bool readOnly,
                                                   const sql::DatabaseMigrator* migrator = nullptr);

    // A new migrator of app.db: every step whose body has been added, in the
    // fixed order of MainMigrations::identifiers().
    static sql::DatabaseMigrator mainMigrator();

    // Converts an older database at `from` into app.db at `to`; does nothing
    // unless files exist at both paths. Throws the first error it meets (a
    // TextError when a record type's copy step has not been provided).
    static void migrate(const std::filesystem::path& from, const std::filesystem::path& to);

    // The copy steps of migrate(from, to), each provided by its record type's
    // subsystem: (destination inside a write, source inside a read).
    enum class OldDataCopy { location, screenSetup, hidEvent, browserURLVisitedDetail, browserContextSwitch };
    using MigrateFromOld = std::function<void(sql::Database& db, sql::Database& old)>;
    static void setMigrateFromOld(OldDataCopy copy, MigrateFromOld migrateFromOld);

    // Steps of app.db whose record types live in folders above this one
    // (they read those folders' tables): each such owner adds its function
    // once, before the process first opens app.db (main() has them add it),
    // and mainMigrator() runs every one in the order added.
    using MigrationOwner = void (*)(MainMigrations& migrations);
    static void addMigrationOwner(MigrationOwner owner);

    // The SQL trace mode: the environment's T52_TRACE_SQL when set (also
    // when empty), else the user default T52_TRACE_SQL when it is a string.
    static std::optional<std::string> traceMode();
    // What every connection does per executed statement: counts it, adds its
    // whole milliseconds to "time:sqlElapsed", and prints it ("stdout") or
    // logs it ("os_log").
    static void traceSQL(const sql::TraceEvent& event, const std::optional<std::string>& mode);

    // The pause after an attempt on a locked database. Tests replace it to
    // record the pauses instead of taking them; an empty one restores
    // sleeping. Returns the previous one.
    using Sleeper = std::function<void(int seconds)>;
    static Sleeper setSleeper(Sleeper sleeper);
};

}  // namespace mnemix

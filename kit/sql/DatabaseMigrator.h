#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mnemix::sql {

class Database;
class DatabasePool;

// How foreign keys are handled while a migration step runs.
enum class ForeignKeyChecks {
    // Off during the step (so tables can be rebuilt), checked over the whole
    // file before the step commits; a violation fails the step.
    deferred,
    // On during the step: each statement is checked as it runs.
    immediate,
    // Off during the step and not checked.
    disabled,
};

// An ordered list of named steps. Each step runs once per file, in its own
// transaction, in registration order; the applied identifiers are kept in the
// table `pilvar_migrations` of the same file. Identifiers are part of the
// file format: never rename one, only append new steps.
class DatabaseMigrator {
public:
    static constexpr const char* tableName = "pilvar_migrations";

    // A second registration of the same identifier is a programming error: it
    // is logged and ignored.
    void registerMigration(const std::string& identifier, std::function<void(Database&)> migrate,
                           ForeignKeyChecks foreignKeyChecks = ForeignKeyChecks::deferred);

    // Applies every step not yet recorded, stopping at the first that throws
    // (its error goes on; the steps before it stay applied).
    void migrate(DatabasePool& pool) const;

    std::vector<std::string> registeredIdentifiers() const;
    // The recorded identifiers in the order they were applied.
    std::vector<std::string> appliedIdentifiers(Database& db) const;
    // Whether every registered step is recorded.
    bool hasCompletedMigrations(Database& db) const;

private:
    struct Migration {
        std::string identifier;
        std::function<void(Database&)> migrate;
        ForeignKeyChecks foreignKeyChecks;
    };
    void run(Database& db, const Migration& migration) const;

    std::vector<Migration> migrations_;
};

}  // namespace mnemix::sql

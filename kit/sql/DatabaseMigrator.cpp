#include "sql/DatabaseMigrator.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "common/Failure.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace mnemix::sql {

namespace {

const char* const createTable =
    "CREATE TABLE IF NOT EXISTS pilvar_migrations (identifier TEXT NOT NULL PRIMARY KEY)";

bool isRecorded(Database& db, const std::string& identifier) {
    return Row::fetchOne(db, "SELECT 1 FROM pilvar_migrations WHERE identifier = ?", {identifier})
        .has_value();
}

}  // namespace

void DatabaseMigrator::registerMigration(const std::string& identifier,
                                         std::function<void(Database&)> migrate,
                                         ForeignKeyChecks foreignKeyChecks) {
    const bool duplicate = std::any_of(migrations_.begin(), migrations_.end(),
                                       [&](const Migration& m) { return m.identifier == identifier; });
    if (shouldNeverHappen(duplicate, [&] { return "migration registered twice: " + identifier; })) return;
    migrations_.push_back({identifier, std::move(migrate), foreignKeyChecks});
}

std::vector<std::string> DatabaseMigrator::registeredIdentifiers() const {
    std::vector<std::string> ids;
    for (auto& m : migrations_) ids.push_back(m.identifier);
    return ids;
}

std::vector<std::string> DatabaseMigrator::appliedIdentifiers(Database& db) const {
    if (!db.tableExists(tableName)) return {};
    return fetchValues<std::string>(db, "SELECT identifier FROM pilvar_migrations ORDER BY rowid");
}

bool DatabaseMigrator::hasCompletedMigrations(Database& db) const {
    auto applied = appliedIdentifiers(db);
    std::set<std::string> done(applied.begin(), applied.end());
    return std::all_of(migrations_.begin(), migrations_.end(),
                       [&](const Migration& m) { return done.count(m.identifier) > 0; });
}

void DatabaseMigrator::migrate(DatabasePool& pool) const {
    pool.writeWithoutTransaction([&](Database& db) {
        // An up-to-date file only reads the bookkeeping table.
        if (!db.tableExists(tableName)) db.execute(createTable);
        auto applied = appliedIdentifiers(db);
        std::set<std::string> done(applied.begin(), applied.end());
        for (const Migration& m : migrations_)
            if (!done.count(m.identifier)) run(db, m);
    });
}

void DatabaseMigrator::run(Database& db, const Migration& migration) const {
    // The step is recorded in its own transaction and looked up again under
    // the write lock, so a step that another process applied meanwhile does
    // not run twice.
    auto applyStep = [&](bool checkForeignKeys) {
        db.inTransaction(
            [&](Database& db) {
                if (isRecorded(db, migration.identifier)) return;
                migration.migrate(db);
                if (checkForeignKeys && Row::fetchOne(db, "PRAGMA foreign_key_check"))
                    throw DatabaseError(SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed",
                                        "PRAGMA foreign_key_check");
                db.execute("INSERT INTO pilvar_migrations (identifier) VALUES (?)", {migration.identifier});
            },
            TransactionKind::immediate);
    };

    const bool foreignKeysOn = fetchValue<bool>(db, "PRAGMA foreign_keys").value_or(false);
    if (migration.foreignKeyChecks == ForeignKeyChecks::immediate || !foreignKeysOn) {
        applyStep(false);
        return;
    }
    // PRAGMA foreign_keys does nothing inside a transaction.
    db.execute("PRAGMA foreign_keys = OFF");
    try {
        applyStep(migration.foreignKeyChecks == ForeignKeyChecks::deferred);
    } catch (...) {
        try {
            db.execute("PRAGMA foreign_keys = ON");
        } catch (...) {
            // The step's error is the one to report.
        }
        throw;
    }
    db.execute("PRAGMA foreign_keys = ON");
}

}  // namespace mnemix::sql

#pragma once

#include <optional>
#include <string>

#include "sql/Record.h"

namespace mnemix {

// Marks a one-off data conversion of app.db as done (table "DataMigration",
// made by App5). The table has no key, so the operations below keep one row
// per identifier. Owners check `getOne` at start, run their conversion when
// it is not marked and then call `migrationDone`; both swallow database
// errors, so a conversion may run again and must be safe to repeat.
struct DataMigration : sql::Record<DataMigration> {
    std::string id;
    bool isExecuted;

    DataMigration(std::string id, bool isExecuted);
    // The column defaults to the text 'false': texts other than "1" and
    // "true" read as false.
    explicit DataMigration(const sql::Row& row);

    static std::string databaseTableName() { return "DataMigration"; }
    void encode(sql::PersistenceContainer& container) const;

    // One row with this identifier, or none. A failed query is printed and
    // answers none.
    static std::optional<DataMigration> getOne(sql::Database& db, const std::string& id);
    // Sets isExecuted on every row of the record's identifier, or inserts the
    // record when there is none. Failures are printed, never thrown.
    static void migrationDone(sql::Database& db, const DataMigration& migration);

    // getOne answers a row with isExecuted set.
    static bool isDone(sql::Database& db, const std::string& id);
    // migrationDone for the identifier with isExecuted true.
    static void migrationDone(sql::Database& db, const std::string& id);
    // The same steps, throwing the failed statement's error: for callers
    // whose conversion and marker must commit or roll back together.
    static void markExecuted(sql::Database& db, const DataMigration& migration);
};

}  // namespace mnemix

#include "db/DataMigration.h"

#include <cstdio>
#include <exception>

#include "sql/Row.h"

namespace mnemix {

namespace {

constexpr const char* selectById = "select * from DataMigration WHERE id = ?";

void printError(const std::exception& error, const char* text) {
    std::printf("%s\n%s%s\n", error.what(), text, error.what());
    std::fflush(stdout);
}

bool truthy(const sql::DatabaseValue* value) {
    if (!value) return false;
    if (const auto* number = value->asInteger()) return *number != 0;
    if (const auto* number = value->asReal()) return *number != 0;
    if (const auto* text = value->asText()) return *text == "1" || *text == "true" || *text == "TRUE";
    return false;
}

}  // namespace

DataMigration::DataMigration(std::string id, bool isExecuted) : id(std::move(id)), isExecuted(isExecuted) {}

DataMigration::DataMigration(const sql::Row& row)
    : id(row.require<std::string>("id")), isExecuted(truthy(row.databaseValue("isExecuted"))) {}

void DataMigration::encode(sql::PersistenceContainer& container) const {
    container.set("id", id);
    container.set("isExecuted", sql::DatabaseValue::integer(isExecuted ? 1 : 0));
}

std::optional<DataMigration> DataMigration::getOne(sql::Database& db, const std::string& id) {
    try {
        return fetchOne(db, selectById, {id});
    } catch (const std::exception& error) {
        printError(error, "Can't retrieve item from DataMigration, error: ");
        return std::nullopt;
    }
}

void DataMigration::markExecuted(sql::Database& db, const DataMigration& migration) {
    if (sql::Row::fetchOne(db, selectById, {migration.id})) {
        db.execute("UPDATE DataMigration SET isExecuted = true WHERE id = ?", {migration.id});
    } else {
        DataMigration copy = migration;
        copy.insert(db);
    }
}

void DataMigration::migrationDone(sql::Database& db, const DataMigration& migration) {
    try {
        markExecuted(db, migration);
    } catch (const std::exception& error) {
        printError(error, "Can't retrieve or store in DataMigration, error: ");
    }
}

bool DataMigration::isDone(sql::Database& db, const std::string& id) {
    const auto migration = getOne(db, id);
    return migration && migration->isExecuted;
}

void DataMigration::migrationDone(sql::Database& db, const std::string& id) {
    migrationDone(db, DataMigration(id, true));
}

}  // namespace mnemix

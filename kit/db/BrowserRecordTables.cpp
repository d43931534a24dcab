#include "db/BrowserRecordTables.h"

#include <cstdio>

#include "db/BrowserContextSwitch.h"
#include "db/BrowserURLVisited.h"
#include "db/DBStorage.h"
#include "db/MainMigrations.h"
#include "sql/Database.h"
#include "sql/Row.h"

// Every text here is part of existing databases: a later change is a new
// step, never an edit of one below.

namespace mnemix {

void registerBrowserRecordTableMigrations(MainMigrations& migrations) {
    migrations.add("BrowserURLVisitedDetail0", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"BrowserURLVisitedDetail\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"date\" "
            "DATETIME, \"visitId\", \"event\", \"parentId\", \"data\", \"createdAt\" DATETIME DEFAULT "
            "CURRENT_TIMESTAMP)");
    });
    migrations.add("BrowserContextSwitch0", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"BrowserContextSwitch\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"date\" "
            "DATETIME, "
            "\"browserGuid\", \"windowId\", \"tabId\", \"switchType\", \"data\", \"createdAt\" DATETIME "
            "DEFAULT "
            "CURRENT_TIMESTAMP)");
    });
    DBStorage::setMigrateFromOld(DBStorage::OldDataCopy::browserURLVisitedDetail,
                                 BrowserURLVisitedDetail::copyFromOld);
    DBStorage::setMigrateFromOld(DBStorage::OldDataCopy::browserContextSwitch,
                                 BrowserContextSwitch::copyFromOld);
}

namespace legacy {

void CopyCounts::print(const std::string& table) const {
    if (withoutTime)
        std::printf("%s: %d rows without a readable time left out\n", table.c_str(), withoutTime);
    if (idsNotNumbers)
        std::printf("%s: %d ids that are no numbers stored as -1\n", table.c_str(), idsNotNumbers);
    std::fflush(stdout);
}

std::optional<std::int64_t> wholeNumber(const sql::DatabaseValue& value) {
    if (const auto* i = value.asInteger()) return *i;
    const std::string* text = value.asText();
    if (!text) return std::nullopt;
    std::size_t begin = text->find_first_not_of(" \t");
    std::size_t end = text->find_last_not_of(" \t");
    if (begin == std::string::npos) return std::nullopt;
    const std::string digits = text->substr(begin, end - begin + 1);
    std::size_t at = digits[0] == '-' || digits[0] == '+' ? 1 : 0;
    if (at == digits.size() || digits.size() - at > 18) return std::nullopt;
    for (std::size_t k = at; k < digits.size(); ++k)
        if (digits[k] < '0' || digits[k] > '9') return std::nullopt;
    return std::stoll(digits);
}

std::int64_t browserId(const sql::Row& row, const char* column, CopyCounts& counts) {
    const sql::DatabaseValue* value = row.databaseValue(column);
    if (value)
        if (auto number = wholeNumber(*value)) return *number;
    ++counts.idsNotNumbers;
    return -1;
}

std::optional<Date> time(const sql::Row& row, const char* column) {
    const sql::DatabaseValue* value = row.databaseValue(column);
    if (!value || value->isNull()) return std::nullopt;
    return value->as<Date>();
}

}  // namespace legacy

}  // namespace mnemix

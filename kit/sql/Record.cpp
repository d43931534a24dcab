#include "sql/Record.h"

#include <sqlite3.h>
#include <strings.h>

#include "sql/DatabaseError.h"

namespace mnemix::sql {

void PersistenceContainer::set(std::string_view column, DatabaseValue value) {
    for (auto& entry : columns_) {
        if (entry.first.size() == column.size() &&
            strncasecmp(entry.first.data(), column.data(), column.size()) == 0) {
            entry.second = std::move(value);
            return;
        }
    }
    columns_.emplace_back(std::string(column), std::move(value));
}

const DatabaseValue* PersistenceContainer::find(std::string_view column) const {
    for (auto& entry : columns_)
        if (entry.first.size() == column.size() &&
            strncasecmp(entry.first.data(), column.data(), column.size()) == 0)
            return &entry.second;
    return nullptr;
}

namespace detail {

std::string insertSQL(std::string_view table, const PersistenceContainer& container) {
    if (container.columns().empty()) return "INSERT INTO " + quoteIdentifier(table) + " DEFAULT VALUES";
    std::string names, marks;
    for (auto& [name, value] : container.columns()) {
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += quoteIdentifier(name);
        marks += "?";
    }
    return "INSERT INTO " + quoteIdentifier(table) + " (" + names + ") VALUES (" + marks + ")";
}

std::string updateSQL(std::string_view table, const std::vector<std::string>& columns, std::string_view key) {
    std::string sql = "UPDATE " + quoteIdentifier(table) + " SET ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) sql += ", ";
        sql += quoteIdentifier(columns[i]) + " = ?";
    }
    sql += " WHERE " + quoteIdentifier(key) + " = ?";
    return sql;
}

void throwRecordNotFound(std::string_view table, std::string_view key, const DatabaseValue& value) {
    throw DatabaseError(SQLITE_NOTFOUND, "Key not found in table " + std::string(table) + ": [" +
                                             std::string(key) + ":" + value.toText() + "]");
}

void throwNoKey(std::string_view table, std::string_view key) {
    throw DatabaseError(SQLITE_MISUSE, "record of table " + std::string(table) +
                                           " has no value for its key " + std::string(key));
}

}  // namespace detail

}  // namespace mnemix::sql

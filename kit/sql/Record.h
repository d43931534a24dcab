#pragma once

#include <cctype>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/Database.h"
#include "sql/DatabaseValue.h"
#include "sql/Row.h"
#include "sql/StatementArguments.h"

namespace mnemix::sql {

// The columns a record writes, in the order it encodes them.
class PersistenceContainer {
public:
    // Sets a column, replacing an earlier value of the same name.
    void set(std::string_view column, DatabaseValue value);
    // The value of a column (matched without regard to case), or null.
    const DatabaseValue* find(std::string_view column) const;
    const std::vector<std::pair<std::string, DatabaseValue>>& columns() const { return columns_; }

private:
    std::vector<std::pair<std::string, DatabaseValue>> columns_;
};

namespace detail {
// SQL texts of the record operations; the arguments are the values in order.
std::string insertSQL(std::string_view table, const PersistenceContainer& container);
// Every column except the key ones, or the given ones.
std::string updateSQL(std::string_view table, const std::vector<std::string>& columns, std::string_view key);
[[noreturn]] void throwRecordNotFound(std::string_view table, std::string_view key,
                                      const DatabaseValue& value);
[[noreturn]] void throwNoKey(std::string_view table, std::string_view key);
}  // namespace detail

// Base of the record types mapped to one table each (CRTP). The derived type
// provides
//   static std::string databaseTableName();
//   void encode(PersistenceContainer&) const;   // the columns it writes
//   explicit Derived(const Row&);                // decoding, may throw DatabaseError
// and optionally
//   static std::string databasePrimaryKey();     // default "id"
//   void didInsert(std::int64_t rowID);          // default: sets `id` when it has one
// Columns the record does not encode (such as a createdAt filled by the
// database) keep their defaults on insert and their values on update.
template <class Derived>
class Record {
public:
    static std::string primaryKeyColumn() {
        if constexpr (requires { Derived::databasePrimaryKey(); })
            return Derived::databasePrimaryKey();
        else
            return "id";
    }

    // Inserts a row of the encoded columns and takes the new row id.
    void insert(Database& db) {
        PersistenceContainer c = encoded();
        StatementArguments arguments;
        for (auto& [name, value] : c.columns()) arguments.append(value);
        db.execute(detail::insertSQL(Derived::databaseTableName(), c), arguments);
        const std::int64_t rowID = db.lastInsertedRowID();
        if constexpr (requires(Derived & d) { d.didInsert(rowID); })
            self().didInsert(rowID);
        else if constexpr (requires(Derived & d) { d.id = std::optional<std::int64_t>(rowID); })
            self().id = rowID;
    }

    // Writes every encoded column of the row with the record's key. Throws
    // DatabaseError (SQLITE_NOTFOUND) when there is no such row.
    void update(Database& db) {
        PersistenceContainer c = encoded();
        std::vector<std::string> columns;
        for (auto& [name, value] : c.columns()) columns.push_back(name);
        if (!updateColumns(db, c, columns)) notFound(c);
    }

    // Writes only the columns whose encoded values differ from those of
    // `reference` (a copy taken earlier). Returns whether anything was written;
    // no statement runs when nothing changed.
    bool updateChanges(Database& db, const Derived& reference) {
        PersistenceContainer c = encoded();
        PersistenceContainer old;
        reference.encode(old);
        std::vector<std::string> changed;
        for (auto& [name, value] : c.columns()) {
            const DatabaseValue* before = old.find(name);
            if (!before || !(*before == value)) changed.push_back(name);
        }
        if (!hasNonKey(changed)) return false;
        if (!updateColumns(db, c, changed)) notFound(c);
        return true;
    }

    // Updates the row when the record has a key and the row exists, else
    // inserts it.
    void save(Database& db) {
        PersistenceContainer c = encoded();
        const DatabaseValue* key = c.find(primaryKeyColumn());
        if (key && !key->isNull()) {
            std::vector<std::string> columns;
            for (auto& [name, value] : c.columns()) columns.push_back(name);
            if (updateColumns(db, c, columns)) return;
        }
        insert(db);
    }

    // Deletes the row with the record's key; whether a row was deleted.
    bool deleteRow(Database& db) const {
        PersistenceContainer c = encoded();
        const DatabaseValue* key = c.find(primaryKeyColumn());
        if (!key || key->isNull()) return false;
        db.execute("DELETE FROM " + quoteIdentifier(Derived::databaseTableName()) + " WHERE " +
                       quoteIdentifier(primaryKeyColumn()) + " = ?",
                   {*key});
        return db.changesCount() > 0;
    }

    static std::optional<Derived> fetchOne(Database& db, std::int64_t key) {
        return fetchOne(db,
                        "SELECT * FROM " + quoteIdentifier(Derived::databaseTableName()) + " WHERE " +
                            quoteIdentifier(primaryKeyColumn()) + " = ?",
                        {key});
    }
    static std::optional<Derived> fetchOne(Database& db, std::string_view sql,
                                           const StatementArguments& arguments = {}) {
        auto row = Row::fetchOne(db, sql, arguments);
        if (!row) return std::nullopt;
        return Derived(*row);
    }
    static std::vector<Derived> fetchAll(Database& db) {
        return fetchAll(db, "SELECT * FROM " + quoteIdentifier(Derived::databaseTableName()));
    }
    static std::vector<Derived> fetchAll(Database& db, std::string_view sql,
                                         const StatementArguments& arguments = {}) {
        std::vector<Derived> records;
        for (const Row& row : Row::fetchAll(db, sql, arguments)) records.emplace_back(row);
        return records;
    }

    // Records decoded one row at a time.
    class Cursor {
    public:
        explicit Cursor(RowCursor rows) : rows_(std::move(rows)) {}
        std::optional<Derived> next() {
            auto row = rows_.next();
            if (!row) return std::nullopt;
            return Derived(*row);
        }
        CursorIterator<Cursor, Derived> begin() { return CursorIterator<Cursor, Derived>(this); }
        CursorIterator<Cursor, Derived> end() { return {}; }

    private:
        RowCursor rows_;
    };
    static Cursor fetchCursor(Database& db, std::string_view sql, const StatementArguments& arguments = {}) {
        return Cursor(Row::fetchCursor(db, sql, arguments));
    }

protected:
    Record() = default;

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    PersistenceContainer encoded() const {
        PersistenceContainer c;
        self().encode(c);
        return c;
    }

    static bool equalsIgnoringCase(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }

    static bool hasNonKey(const std::vector<std::string>& columns) {
        const std::string key = primaryKeyColumn();
        for (auto& c : columns)
            if (!equalsIgnoringCase(c, key)) return true;
        return false;
    }

    // Runs the update of `columns` (the key left out); false when no row has
    // the key.
    static bool updateColumns(Database& db, const PersistenceContainer& c,
                              const std::vector<std::string>& columns) {
        const std::string key = primaryKeyColumn();
        const DatabaseValue* keyValue = c.find(key);
        if (!keyValue || keyValue->isNull()) detail::throwNoKey(Derived::databaseTableName(), key);
        std::vector<std::string> set;
        StatementArguments arguments;
        for (auto& name : columns) {
            if (equalsIgnoringCase(name, key)) continue;
            set.push_back(name);
            arguments.append(*c.find(name));
        }
        if (set.empty()) {
            // Nothing to write but the key: the row only has to exist.
            return Row::fetchOne(db,
                                 "SELECT 1 FROM " + quoteIdentifier(Derived::databaseTableName()) +
                                     " WHERE " + quoteIdentifier(key) + " = ?",
                                 {*keyValue})
                .has_value();
        }
        arguments.append(*keyValue);
        db.execute(detail::updateSQL(Derived::databaseTableName(), set, key), arguments);
        return db.changesCount() > 0;
    }

    void notFound(const PersistenceContainer& c) const {
        const std::string key = primaryKeyColumn();
        const DatabaseValue* keyValue = c.find(key);
        detail::throwRecordNotFound(Derived::databaseTableName(), key,
                                    keyValue ? *keyValue : DatabaseValue());
    }
};

}  // namespace mnemix::sql

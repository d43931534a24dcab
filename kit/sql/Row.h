#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/DatabaseError.h"
#include "sql/DatabaseValue.h"
#include "sql/Statement.h"
#include "sql/StatementArguments.h"

namespace mnemix::sql {

class Database;
class RowCursor;

// One fetched row: its column names and values, copied out of the statement.
// Names are matched without regard to case; with duplicate names (a join of
// "select *"), the leftmost column wins.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const std::vector<std::string>> columnNames, std::vector<DatabaseValue> values);

    int count() const { return static_cast<int>(values_.size()); }
    const std::vector<std::string>& columnNames() const;
    std::optional<int> index(std::string_view column) const;

    const DatabaseValue& operator[](int index) const { return values_.at(index); }
    // Throws DatabaseError for a missing column.
    const DatabaseValue& operator[](std::string_view column) const;
    // The value of a column, or null when the row has no such column.
    const DatabaseValue* databaseValue(std::string_view column) const;

    // None for NULL or a missing column; throws DatabaseError (SQLITE_MISMATCH)
    // when the value is there but cannot be read as T.
    template <DatabaseDecodable T>
    std::optional<T> get(int index) const {
        return decode<T>((*this)[index], columnName(index));
    }
    template <DatabaseDecodable T>
    std::optional<T> get(std::string_view column) const {
        const DatabaseValue* v = databaseValue(column);
        return v ? decode<T>(*v, column) : std::nullopt;
    }

    // The value, or DatabaseError (SQLITE_MISMATCH) for NULL, a missing
    // column or a value that cannot be read as T.
    template <DatabaseDecodable T>
    T require(int index) const {
        auto v = get<T>(index);
        if (!v) throwMissing(columnName(index));
        return std::move(*v);
    }
    template <DatabaseDecodable T>
    T require(std::string_view column) const {
        auto v = get<T>(column);
        if (!v) throwMissing(column);
        return std::move(*v);
    }

    static std::vector<Row> fetchAll(Database& db, std::string_view sql,
                                     const StatementArguments& arguments = {});
    static std::optional<Row> fetchOne(Database& db, std::string_view sql,
                                       const StatementArguments& arguments = {});
    // Steps the statement lazily, one row per `next`.
    static RowCursor fetchCursor(Database& db, std::string_view sql,
                                 const StatementArguments& arguments = {});

private:
    template <class T>
    static std::optional<T> decode(const DatabaseValue& value, std::string_view column) {
        if (value.isNull()) return std::nullopt;
        auto v = value.as<T>();
        if (!v) throwMismatch(value, column);
        return v;
    }
    std::string_view columnName(int index) const;
    [[noreturn]] static void throwMismatch(const DatabaseValue& value, std::string_view column);
    [[noreturn]] static void throwMissing(std::string_view column);

    std::shared_ptr<const std::vector<std::string>> columnNames_;
    std::vector<DatabaseValue> values_;
};

// Input iterator over a cursor, for range-for; it owns nothing.
template <class Cursor, class Value>
class CursorIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    CursorIterator() = default;
    explicit CursorIterator(Cursor* cursor) : cursor_(cursor) { ++*this; }

    Value& operator*() { return *current_; }
    Value* operator->() { return &*current_; }
    CursorIterator& operator++() {
        current_ = cursor_->next();
        if (!current_) cursor_ = nullptr;
        return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const CursorIterator& other) const { return cursor_ == other.cursor_; }

private:
    Cursor* cursor_ = nullptr;
    std::optional<Value> current_;
};

// Rows of one statement, stepped one at a time. It must not outlive the
// read or write it was made in.
class RowCursor {
public:
    RowCursor(Statement statement, const StatementArguments& arguments);
    RowCursor(RowCursor&&) noexcept = default;
    RowCursor& operator=(RowCursor&&) noexcept = default;

    // The next row, or none at the end. Throws the statement's error.
    std::optional<Row> next();

    CursorIterator<RowCursor, Row> begin() { return CursorIterator<RowCursor, Row>(this); }
    CursorIterator<RowCursor, Row> end() { return {}; }

private:
    std::unique_ptr<Statement> statement_;
    std::shared_ptr<const std::vector<std::string>> columnNames_;
    bool done_ = false;
};

}  // namespace mnemix::sql

namespace mnemix::sql {

// The first column of the first row ("select count(*) ..."); none for no
// row or NULL.
template <DatabaseDecodable T>
std::optional<T> fetchValue(Database& db, std::string_view sql, const StatementArguments& arguments = {}) {
    auto row = Row::fetchOne(db, sql, arguments);
    if (!row || row->count() == 0) return std::nullopt;
    return row->get<T>(0);
}

// The first column of every row; a NULL throws.
template <DatabaseDecodable T>
std::vector<T> fetchValues(Database& db, std::string_view sql, const StatementArguments& arguments = {}) {
    std::vector<T> values;
    for (const Row& row : Row::fetchAll(db, sql, arguments)) values.push_back(row.require<T>(0));
    return values;
}

}  // namespace mnemix::sql

#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/DatabaseValue.h"
#include "sql/StatementArguments.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mnemix::sql {

// One prepared statement; finalised with its owner.
class Statement {
public:
    Statement(sqlite3* connection, sqlite3_stmt* statement);
    ~Statement();
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    std::string sql() const;
    sqlite3_stmt* handle() const { return statement_; }

    // Binds the arguments after clearing earlier bindings. Every parameter
    // must get a value and every positional value must be used.
    void bind(const StatementArguments& arguments);
    // The same, taking positional values from `next` on and advancing it;
    // used when one text holds several statements.
    void bind(const StatementArguments& arguments, std::size_t& next);

    // Steps once: true when a row is ready, false when done. Throws the
    // statement's error.
    bool step();
    void reset();

    int columnCount() const;
    std::vector<std::string> columnNames() const;
    DatabaseValue columnValue(int index) const;
    // The column's text where it is stored as text, without a copy: valid
    // until the next step or reset.
    std::optional<std::string_view> columnText(int index) const;
    // The bytes of the column's text or blob (0 for other values), without
    // a copy: what its value would take before it is made.
    std::size_t columnBytes(int index) const;

    // Runs to the end, ignoring rows.
    void execute(const StatementArguments& arguments = {});

    // Set while a cached statement runs, so a nested use prepares its own.
    bool inUse = false;

private:
    [[noreturn]] void throwError(int code) const;

    sqlite3* connection_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace mnemix::sql

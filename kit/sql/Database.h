#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sql/Configuration.h"
#include "sql/Statement.h"
#include "sql/StatementArguments.h"

struct sqlite3;

namespace mnemix::sql {

// One statement as the profiling trace reports it.
struct TraceEvent {
    std::string sql;      // the statement's text with its placeholders, no values
    double duration = 0;  // seconds

    // "0.002s SELECT * FROM t WHERE id = ?"
    std::string description() const;
};

// A column of a table, as PRAGMA table_info tells it.
struct ColumnInfo {
    std::string name;
    std::string type;
    bool notNull = false;
    std::optional<std::string> defaultValueSQL;
    int primaryKeyIndex = 0;  // 1-based position in the primary key, 0 when not part of it
};

enum class TransactionKind { deferred, immediate, exclusive };

// A connection, lent to the function of a pool's read or write. Use it only
// inside that function and on its thread.
class Database {
public:
    // Opens a connection on a path or file URI with the settings applied and
    // the preparation hook run. Pools call this.
    static std::unique_ptr<Database> open(const std::string& path, const Configuration& configuration,
                                          bool readonlyConnection);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one or several statements separated by ';'. Positional arguments
    // are consumed across the statements in order.
    void execute(std::string_view sql, const StatementArguments& arguments = {});

    // A new statement of exactly one SQL statement.
    Statement makeStatement(std::string_view sql);

    // A statement from the connection's cache, reset and unmarked when the
    // lease ends.
    class CachedStatement {
    public:
        explicit CachedStatement(Statement* statement, std::unique_ptr<Statement> owned = {});
        ~CachedStatement();
        CachedStatement(const CachedStatement&) = delete;
        CachedStatement& operator=(const CachedStatement&) = delete;
        Statement& operator*() { return *statement_; }
        Statement* operator->() { return statement_; }

    private:
        Statement* statement_;
        std::unique_ptr<Statement> owned_;
    };
    CachedStatement cachedStatement(std::string_view sql);

    std::int64_t lastInsertedRowID() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changesCount() const;
    std::int64_t totalChangesCount() const;
    bool isInsideTransaction() const;
    bool isReadOnly() const { return readonly_; }

    void beginTransaction(TransactionKind kind = TransactionKind::immediate);
    void commit();
    // Rolls back when a transaction is open; errors are ignored, the caller
    // is already failing.
    void rollbackIfNeeded() noexcept;

    // Runs fn in a transaction: committed when fn returns, rolled back when
    // it throws (the error goes on).
    template <class F>
    std::remove_cvref_t<std::invoke_result_t<F&, Database&>> inTransaction(
        F&& fn, TransactionKind kind = TransactionKind::immediate) {
        beginTransaction(kind);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&, Database&>>) {
                fn(*this);
                commit();
            } else {
                auto result = fn(*this);
                commit();
                return result;
            }
        } catch (...) {
            rollbackIfNeeded();
            throw;
        }
    }

    // Runs fn inside a savepoint: released when fn returns; its changes are
    // undone when it throws (the error goes on). Nests; inside a write the
    // outer transaction goes on.
    template <class F>
    std::remove_cvref_t<std::invoke_result_t<F&, Database&>> inSavepoint(F&& fn) {
        execute("SAVEPOINT pilvar_savepoint");
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&, Database&>>) {
                fn(*this);
                execute("RELEASE SAVEPOINT pilvar_savepoint");
            } else {
                auto result = fn(*this);
                execute("RELEASE SAVEPOINT pilvar_savepoint");
                return result;
            }
        } catch (...) {
            rollbackSavepoint();
            throw;
        }
    }

    bool tableExists(std::string_view table);
    // Columns in table order; empty when there is no such table.
    std::vector<ColumnInfo> columns(std::string_view table);
    // Primary-key columns in key order; {"rowid"} for a table without one.
    std::vector<std::string> primaryKey(std::string_view table);

    // Reports every executed statement with its time (SQLITE_TRACE_PROFILE);
    // an empty handler stops the trace.
    void traceProfile(std::function<void(const TraceEvent&)> handler);

    sqlite3* sqliteConnection() const { return connection_; }

private:
    void beginWriting(const char* sql);
    Database(sqlite3* connection, Configuration configuration, bool readonly);
    void rollbackSavepoint() noexcept;
    [[noreturn]] void throwError(int code, std::string_view sql) const;

    sqlite3* connection_;
    Configuration configuration_;
    bool readonly_;
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> statementCache_;
    std::unique_ptr<std::function<void(const TraceEvent&)>> traceHandler_;
};

// A text quoted as an SQL identifier: "name", inner quotes doubled.
std::string quoteIdentifier(std::string_view name);

}  // namespace mnemix::sql

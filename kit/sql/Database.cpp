#include "sql/Database.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "sql/DatabaseError.h"
#include "sql/FullTextRank.h"
#include "sql/Row.h"

namespace mnemix::sql {

namespace {

constexpr std::size_t maximumCachedStatements = 256;

bool isBlank(const char* begin, const char* end) {
    return std::all_of(begin, end,
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ';'; });
}

int traceCallback(unsigned type, void* context, void* p, void* x) {
    if (type != SQLITE_TRACE_PROFILE || !context) return 0;
    auto* handler = static_cast<std::function<void(const TraceEvent&)>*>(context);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
    TraceEvent event{sql ? sql : "", static_cast<double>(*static_cast<sqlite3_int64*>(x)) / 1e9};
    try {
        (*handler)(event);
    } catch (...) {
        // Nothing may unwind through SQLite.
    }
    return 0;
}

}  // namespace

std::string TraceEvent::description() const {
    return fmt::format("{:.3f}s {}", duration, sql);
}

std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::unique_ptr<Database> Database::open(const std::string& path, const Configuration& configuration,
                                         bool readonlyConnection) {
    const int flags =
        SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
        (readonlyConnection ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        const int code = handle ? sqlite3_extended_errcode(handle) : rc;
        std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close_v2(handle);
        throw DatabaseError(code, std::move(message));
    }
    sqlite3_extended_result_codes(handle, 1);
    // SQLite makes a new file 0644 less the umask, and its journals take the
    // file's mode: an older database others could read is closed here.
    if (!readonlyConnection)
        if (const char* file = sqlite3_db_filename(handle, "main"); file && *file) {
            struct stat info {};
            if (::stat(file, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0 &&
                info.st_uid == ::geteuid())
                ::chmod(file, info.st_mode & 0700);
        }
    std::unique_ptr<Database> db(new Database(handle, configuration, readonlyConnection));

    if (configuration.busyMode == BusyMode::timeout)
        sqlite3_busy_timeout(handle, static_cast<int>(configuration.busyTimeout.count()));
    const int dqs = configuration.acceptsDoubleQuotedStringLiterals ? 1 : 0;
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DDL, dqs, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DML, dqs, nullptr);
    db->execute(configuration.foreignKeysEnabled ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
    // Debian builds SQLite with recursive triggers on; the stores' triggers
    // are written for SQLite's usual default.
    db->execute("PRAGMA recursive_triggers = OFF");
    installFullTextRank(*db);
    if (configuration.prepareDatabase) configuration.prepareDatabase(*db);
    // Reading the schema now turns "file is not a database" into an open error.
    db->execute("SELECT * FROM sqlite_master LIMIT 1");
    return db;
}

Database::Database(sqlite3* connection, Configuration configuration, bool readonly)
    : connection_(connection), configuration_(std::move(configuration)), readonly_(readonly) {}

Database::~Database() {
    statementCache_.clear();
    sqlite3_close_v2(connection_);
}

void Database::throwError(int code, std::string_view sql) const {
    int extended = sqlite3_extended_errcode(connection_);
    if ((extended & 0xff) != (code & 0xff)) extended = code;
    throw DatabaseError(extended, sqlite3_errmsg(connection_), std::string(sql));
}

void Database::execute(std::string_view sql, const StatementArguments& arguments) {
    if (auto it = statementCache_.find(sql); it != statementCache_.end() && !it->second->inUse) {
        CachedStatement statement(it->second.get());
        statement->execute(arguments);
        return;
    }
    const char* cursor = sql.data();
    const char* end = sql.data() + sql.size();
    std::size_t next = 0;
    bool first = true;
    while (cursor < end) {
        sqlite3_stmt* handle = nullptr;
        const char* tail = nullptr;
        const int rc =
            sqlite3_prepare_v2(connection_, cursor, static_cast<int>(end - cursor), &handle, &tail);
        if (rc != SQLITE_OK) throwError(rc, std::string_view(cursor, end - cursor));
        if (!handle) break;  // only blanks or comments were left
        auto statement = std::make_unique<Statement>(connection_, handle);
        const bool single = first && isBlank(tail, end);
        statement->bind(arguments, next);
        statement->inUse = true;
        try {
            while (statement->step()) {
            }
        } catch (...) {
            statement->reset();
            throw;
        }
        statement->reset();
        statement->inUse = false;
        if (single && statementCache_.size() < maximumCachedStatements)
            statementCache_.emplace(std::string(sql), std::move(statement));
        cursor = tail;
        first = false;
    }
    if (next != arguments.positional().size())
        throw DatabaseError(
            SQLITE_MISUSE,
            "wrong number of statement arguments: " + std::to_string(arguments.positional().size()),
            std::string(sql));
}

Statement Database::makeStatement(std::string_view sql) {
    sqlite3_stmt* handle = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(connection_, sql.data(), static_cast<int>(sql.size()), &handle, &tail);
    if (rc != SQLITE_OK) throwError(rc, sql);
    if (!handle) throw DatabaseError(SQLITE_MISUSE, "empty statement", std::string(sql));
    Statement statement(connection_, handle);
    if (!isBlank(tail, sql.data() + sql.size()))
        throw DatabaseError(SQLITE_MISUSE, "multiple statements found; use execute", std::string(sql));
    return statement;
}

Database::CachedStatement::CachedStatement(Statement* statement, std::unique_ptr<Statement> owned)
    : statement_(statement), owned_(std::move(owned)) {
    statement_->inUse = true;
}

Database::CachedStatement::~CachedStatement() {
    statement_->reset();
    statement_->inUse = false;
}

Database::CachedStatement Database::cachedStatement(std::string_view sql) {
    auto it = statementCache_.find(sql);
    if (it != statementCache_.end()) {
        if (!it->second->inUse) return CachedStatement(it->second.get());
        auto own = std::make_unique<Statement>(makeStatement(sql));
        Statement* raw = own.get();
        return CachedStatement(raw, std::move(own));
    }
    auto statement = std::make_unique<Statement>(makeStatement(sql));
    if (statementCache_.size() >= maximumCachedStatements)
        std::erase_if(statementCache_, [](const auto& entry) { return !entry.second->inUse; });
    Statement* raw = statement.get();
    statementCache_.emplace(std::string(sql), std::move(statement));
    return CachedStatement(raw);
}

std::int64_t Database::lastInsertedRowID() const {
    return sqlite3_last_insert_rowid(connection_);
}

int Database::changesCount() const {
    return sqlite3_changes(connection_);
}

std::int64_t Database::totalChangesCount() const {
    return sqlite3_total_changes64(connection_);
}

bool Database::isInsideTransaction() const {
    return sqlite3_get_autocommit(connection_) == 0;
}

void Database::beginTransaction(TransactionKind kind) {
    switch (kind) {
        case TransactionKind::deferred:
            execute("BEGIN DEFERRED TRANSACTION");
            break;
        case TransactionKind::immediate:
            beginWriting("BEGIN IMMEDIATE TRANSACTION");
            break;
        case TransactionKind::exclusive:
            beginWriting("BEGIN EXCLUSIVE TRANSACTION");
            break;
    }
}

void Database::beginWriting(const char* sql) {
    // A reader of this same file can hold SQLite's internal lock for a moment
    // while it reads the log index; failing the write then would drop data.
    // A short grace covers that, while a lock held by another process still
    // surfaces as "database is locked" within a fraction of a second.
    constexpr int attempts = 20;
    for (int attempt = 1;; ++attempt) {
        try {
            execute(sql);
            return;
        } catch (const DatabaseError& error) {
            if (error.resultCode() != SQLITE_BUSY || attempt == attempts) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Database::commit() {
    execute("COMMIT TRANSACTION");
}

void Database::rollbackIfNeeded() noexcept {
    if (isInsideTransaction()) sqlite3_exec(connection_, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
}

void Database::rollbackSavepoint() noexcept {
    // Fails harmlessly when SQLite already rolled the whole transaction back.
    sqlite3_exec(connection_, "ROLLBACK TRANSACTION TO SAVEPOINT pilvar_savepoint", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(connection_, "RELEASE SAVEPOINT pilvar_savepoint", nullptr, nullptr, nullptr);
}

bool Database::tableExists(std::string_view table) {
    return Row::fetchOne(
               *this,
               "SELECT 1 FROM (SELECT type, name FROM sqlite_master UNION ALL "
               "SELECT type, name FROM sqlite_temp_master) WHERE type = 'table' AND name = ? COLLATE NOCASE",
               {DatabaseValue::text(std::string(table))})
        .has_value();
}

std::vector<ColumnInfo> Database::columns(std::string_view table) {
    std::vector<ColumnInfo> result;
    for (const Row& row :
         Row::fetchAll(*this, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                       {DatabaseValue::text(std::string(table))})) {
        ColumnInfo info;
        info.name = row.require<std::string>(0);
        info.type = row.get<std::string>(1).value_or("");
        info.notNull = row.get<bool>(2).value_or(false);
        info.defaultValueSQL = row.get<std::string>(3);
        info.primaryKeyIndex = row.get<int>(4).value_or(0);
        result.push_back(std::move(info));
    }
    return result;
}

std::vector<std::string> Database::primaryKey(std::string_view table) {
    auto all = columns(table);
    std::vector<ColumnInfo> key;
    for (auto& c : all)
        if (c.primaryKeyIndex > 0) key.push_back(c);
    if (key.empty()) return {"rowid"};
    std::sort(key.begin(), key.end(), [](auto& a, auto& b) { return a.primaryKeyIndex < b.primaryKeyIndex; });
    std::vector<std::string> names;
    for (auto& c : key) names.push_back(c.name);
    return names;
}

void Database::traceProfile(std::function<void(const TraceEvent&)> handler) {
    if (!handler) {
        sqlite3_trace_v2(connection_, 0, nullptr, nullptr);
        traceHandler_.reset();
        return;
    }
    auto next = std::make_unique<std::function<void(const TraceEvent&)>>(std::move(handler));
    sqlite3_trace_v2(connection_, SQLITE_TRACE_PROFILE, traceCallback, next.get());
    traceHandler_ = std::move(next);
}

}  // namespace mnemix::sql

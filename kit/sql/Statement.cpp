#include "sql/Statement.h"

#include <sqlite3.h>

#include <cstring>

#include "sql/DatabaseError.h"

namespace mnemix::sql {

namespace {

void bindValue(sqlite3_stmt* stmt, int index, const DatabaseValue& value) {
    int rc = SQLITE_OK;
    switch (value.storage()) {
        case DatabaseValue::Storage::null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case DatabaseValue::Storage::integer:
            rc = sqlite3_bind_int64(stmt, index, *value.asInteger());
            break;
        case DatabaseValue::Storage::real:
            rc = sqlite3_bind_double(stmt, index, *value.asReal());
            break;
        case DatabaseValue::Storage::text: {
            const std::string& s = *value.asText();
            rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case DatabaseValue::Storage::blob: {
            const Data& b = *value.asBlob();
            // A null pointer would bind NULL, not an empty blob.
            if (b.empty())
                rc = sqlite3_bind_zeroblob(stmt, index, 0);
            else
                rc = sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_TRANSIENT);
            break;
        }
    }
    if (rc != SQLITE_OK) {
        sqlite3* db = sqlite3_db_handle(stmt);
        throw DatabaseError(sqlite3_extended_errcode(db), sqlite3_errmsg(db), sqlite3_sql(stmt));
    }
}

}  // namespace

Statement::Statement(sqlite3* connection, sqlite3_stmt* statement)
    : connection_(connection), statement_(statement) {}

Statement::~Statement() {
    if (statement_) sqlite3_finalize(statement_);
}

Statement::Statement(Statement&& other) noexcept
    : inUse(other.inUse), connection_(other.connection_), statement_(other.statement_) {
    other.statement_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (statement_) sqlite3_finalize(statement_);
        connection_ = other.connection_;
        statement_ = other.statement_;
        inUse = other.inUse;
        other.statement_ = nullptr;
    }
    return *this;
}

std::string Statement::sql() const {
    const char* s = sqlite3_sql(statement_);
    return s ? s : "";
}

void Statement::bind(const StatementArguments& arguments) {
    std::size_t next = 0;
    bind(arguments, next);
    if (next != arguments.positional().size())
        throw DatabaseError(
            SQLITE_MISUSE,
            "wrong number of statement arguments: " + std::to_string(arguments.positional().size()), sql());
}

void Statement::bind(const StatementArguments& arguments, std::size_t& next) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    const int count = sqlite3_bind_parameter_count(statement_);
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(statement_, i);
        if (name && (name[0] == ':' || name[0] == '@' || name[0] == '$')) {
            const DatabaseValue* value = arguments.find(name + 1);
            if (!value)
                throw DatabaseError(SQLITE_MISUSE, std::string("missing statement argument: ") + (name + 1),
                                    sql());
            bindValue(statement_, i, *value);
        } else {
            if (next >= arguments.positional().size())
                throw DatabaseError(
                    SQLITE_MISUSE,
                    "wrong number of statement arguments: " + std::to_string(arguments.positional().size()),
                    sql());
            bindValue(statement_, i, arguments.positional()[next++]);
        }
    }
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throwError(rc);
}

void Statement::reset() {
    sqlite3_reset(statement_);
}

int Statement::columnCount() const {
    return sqlite3_column_count(statement_);
}

std::vector<std::string> Statement::columnNames() const {
    std::vector<std::string> names;
    const int n = sqlite3_column_count(statement_);
    names.reserve(n);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(statement_, i);
        names.emplace_back(name ? name : "");
    }
    return names;
}

DatabaseValue Statement::columnValue(int index) const {
    switch (sqlite3_column_type(statement_, index)) {
        case SQLITE_INTEGER:
            return DatabaseValue::integer(sqlite3_column_int64(statement_, index));
        case SQLITE_FLOAT:
            return DatabaseValue::real(sqlite3_column_double(statement_, index));
        case SQLITE_TEXT:
            return DatabaseValue::text(std::string(*columnText(index)));
        case SQLITE_BLOB: {
            auto blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
            const int bytes = sqlite3_column_bytes(statement_, index);
            return DatabaseValue::blob(blob ? Data(blob, blob + bytes) : Data());
        }
        default:
            return DatabaseValue();
    }
}

std::optional<std::string_view> Statement::columnText(int index) const {
    if (sqlite3_column_type(statement_, index) != SQLITE_TEXT) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    const int bytes = sqlite3_column_bytes(statement_, index);
    return text ? std::string_view(text, static_cast<std::size_t>(bytes)) : std::string_view();
}

std::size_t Statement::columnBytes(int index) const {
    const int type = sqlite3_column_type(statement_, index);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB) return 0;
    return static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
}

void Statement::execute(const StatementArguments& arguments) {
    bind(arguments);
    try {
        while (step()) {
        }
    } catch (...) {
        reset();
        throw;
    }
    reset();
}

void Statement::throwError(int code) const {
    // The extended code of the connection is the step's when it is set.
    int extended = sqlite3_extended_errcode(connection_);
    if ((extended & 0xff) != (code & 0xff)) extended = code;
    std::string message = sqlite3_errmsg(connection_);
    std::string text = sql();
    sqlite3_reset(statement_);
    throw DatabaseError(extended, std::move(message), std::move(text));
}

}  // namespace mnemix::sql

#include "sql/Row.h"

#include <sqlite3.h>
#include <strings.h>

#include "sql/Database.h"

namespace mnemix::sql {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const std::vector<std::string>& noColumns() {
    static const std::vector<std::string> none;
    return none;
}

std::vector<DatabaseValue> rowValues(const Statement& statement, int count) {
    std::vector<DatabaseValue> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) values.push_back(statement.columnValue(i));
    return values;
}

}  // namespace

Row::Row(std::shared_ptr<const std::vector<std::string>> columnNames, std::vector<DatabaseValue> values)
    : columnNames_(std::move(columnNames)), values_(std::move(values)) {}

const std::vector<std::string>& Row::columnNames() const {
    return columnNames_ ? *columnNames_ : noColumns();
}

std::optional<int> Row::index(std::string_view column) const {
    const auto& names = columnNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (equalsIgnoringCase(names[i], column)) return static_cast<int>(i);
    return std::nullopt;
}

const DatabaseValue* Row::databaseValue(std::string_view column) const {
    auto i = index(column);
    return i && *i < count() ? &values_[*i] : nullptr;
}

const DatabaseValue& Row::operator[](std::string_view column) const {
    const DatabaseValue* v = databaseValue(column);
    if (!v) throwMissing(column);
    return *v;
}

std::string_view Row::columnName(int index) const {
    const auto& names = columnNames();
    return index >= 0 && static_cast<std::size_t>(index) < names.size() ? std::string_view(names[index])
                                                                        : std::string_view();
}

void Row::throwMismatch(const DatabaseValue& value, std::string_view column) {
    // The value itself stays out of the message: it may be private text.
    throw DatabaseError(SQLITE_MISMATCH, "could not decode column \"" + std::string(column) + "\" from a " +
                                             value.storageName() + " value");
}

void Row::throwMissing(std::string_view column) {
    throw DatabaseError(SQLITE_MISMATCH, "no value in column \"" + std::string(column) + "\"");
}

std::vector<Row> Row::fetchAll(Database& db, std::string_view sql, const StatementArguments& arguments) {
    auto statement = db.cachedStatement(sql);
    statement->bind(arguments);
    std::vector<Row> rows;
    std::shared_ptr<const std::vector<std::string>> names;
    while (statement->step()) {
        if (!names) names = std::make_shared<const std::vector<std::string>>(statement->columnNames());
        rows.emplace_back(names, rowValues(*statement, static_cast<int>(names->size())));
    }
    return rows;
}

std::optional<Row> Row::fetchOne(Database& db, std::string_view sql, const StatementArguments& arguments) {
    auto statement = db.cachedStatement(sql);
    statement->bind(arguments);
    if (!statement->step()) return std::nullopt;
    auto names = std::make_shared<const std::vector<std::string>>(statement->columnNames());
    return Row(names, rowValues(*statement, static_cast<int>(names->size())));
}

RowCursor Row::fetchCursor(Database& db, std::string_view sql, const StatementArguments& arguments) {
    return RowCursor(db.makeStatement(sql), arguments);
}

RowCursor::RowCursor(Statement statement, const StatementArguments& arguments)
    : statement_(std::make_unique<Statement>(std::move(statement))) {
    statement_->bind(arguments);
}

std::optional<Row> RowCursor::next() {
    if (done_) return std::nullopt;
    bool hasRow = false;
    try {
        hasRow = statement_->step();
    } catch (...) {
        done_ = true;
        throw;
    }
    if (!hasRow) {
        done_ = true;
        // Ends the statement's read at once, not when the cursor goes.
        statement_->reset();
        return std::nullopt;
    }
    if (!columnNames_)
        columnNames_ = std::make_shared<const std::vector<std::string>>(statement_->columnNames());
    return Row(columnNames_, rowValues(*statement_, static_cast<int>(columnNames_->size())));
}

}  // namespace mnemix::sql

#include "sql/DatabaseError.h"

#include <utility>

namespace mnemix::sql {

DatabaseError::DatabaseError(int extendedResultCode, std::string message, std::string sql)
    : extendedResultCode_(extendedResultCode), message_(std::move(message)), sql_(std::move(sql)) {
    description_ = "SQLite error " + std::to_string(resultCode());
    if (!message_.empty()) description_ += ": " + message_;
    if (!sql_.empty()) description_ += " - while executing `" + sql_ + "`";
}

}  // namespace mnemix::sql

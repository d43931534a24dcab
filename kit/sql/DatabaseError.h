#pragma once

#include <exception>
#include <string>

namespace mnemix::sql {

// An error of SQLite or of the access layer. `message` is SQLite's own text
// (sqlite3_errmsg), unchanged, so callers can match texts such as
// "database is locked".
class DatabaseError : public std::exception {
public:
    DatabaseError(int extendedResultCode, std::string message, std::string sql = {});

    // Primary result code (SQLITE_BUSY ...), the low byte of the extended one.
    int resultCode() const { return extendedResultCode_ & 0xff; }
    int extendedResultCode() const { return extendedResultCode_; }
    const std::string& message() const { return message_; }
    const std::string& sql() const { return sql_; }

    // "SQLite error 5: database is locked - while executing `BEGIN IMMEDIATE`"
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int extendedResultCode_;
    std::string message_;
    std::string sql_;
    std::string description_;
};

}  // namespace mnemix::sql

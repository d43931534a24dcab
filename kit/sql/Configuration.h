#pragma once

#include <chrono>
#include <functional>

namespace mnemix::sql {

class Database;

// How a statement that meets a lock held by another connection behaves.
enum class BusyMode {
    immediateError,  // fails at once with SQLITE_BUSY "database is locked"
    timeout,         // SQLite retries for `busyTimeout`
};

// Settings of every connection of a pool.
struct Configuration {
    bool readonly = false;
    // SQLite's legacy reading of "text" as a string when no column has that
    // name (sqlite3_db_config DQS_DDL and DQS_DML).
    bool acceptsDoubleQuotedStringLiterals = false;
    bool foreignKeysEnabled = true;
    BusyMode busyMode = BusyMode::immediateError;
    std::chrono::milliseconds busyTimeout{0};
    // Readers of a WAL file meet locks only in rare moments (another
    // connection recovering the log or closing the file); they wait this long
    // instead of failing. Applies when busyMode is immediateError.
    std::chrono::milliseconds readerBusyTimeout{10000};
    int maximumReaderCount = 5;
    // Runs on every new connection, writer and readers, after the settings
    // above; an error it throws fails the open.
    std::function<void(Database&)> prepareDatabase;
};

}  // namespace mnemix::sql

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Date.h"

namespace mnemix {

class MainMigrations;

namespace sql {
class Row;
class DatabaseValue;
}  // namespace sql

// The app.db tables of the browser's smaller records: visit events
// ("BrowserURLVisitedDetail0") and context switches ("BrowserContextSwitch0"),
// and the copies of the older database's detail events and context
// switches. Every app.db gets them at their fixed places, whether or not
// this build reads or writes their rows yet. The thread tables' steps
// ("BrowserThread_AddTable" ...) come from kit/browser's BrowserThread.
void registerBrowserRecordTableMigrations(MainMigrations& migrations);

// Reading the older recorder database, whose browser tables hold ids and
// times as text.
namespace legacy {

// What a copy could not take over as it stood.
struct CopyCounts {
    int withoutTime = 0;    // rows skipped: no readable time
    int idsNotNumbers = 0;  // ids stored as -1
    // One line on standard output for what was not taken as it stood.
    void print(const std::string& table) const;
};

// A whole number: an integer, or text that is one (blanks around it
// allowed); none for anything else, "12abc" and "1.5" among them.
std::optional<std::int64_t> wholeNumber(const sql::DatabaseValue& value);
// An id of the browser's (window, tab, visit); one that is no whole number
// becomes -1, the browsers' own id for "none", and is counted.
std::int64_t browserId(const sql::Row& row, const char* column, CopyCounts& counts);
// A time in one of the forms SQLite knows; none when it has none.
std::optional<Date> time(const sql::Row& row, const char* column);

}  // namespace legacy

}  // namespace mnemix

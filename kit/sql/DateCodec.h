#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Date.h"

namespace mnemix::sql {

// Dates are stored as UTC text "yyyy-MM-dd HH:mm:ss.SSS" (Gregorian, POSIX
// digits), so that text order is time order and SQLite's date functions read
// them. The time is cut (not rounded) to the millisecond.
std::string databaseDateString(Date date);
// The database form cut to whole seconds, with " +0000": how log and debug
// texts show a date.
std::string databaseSecondsText(Date date);

// Reads the stored form and the other text forms SQLite writes or reads:
// "yyyy-MM-dd", "yyyy-MM-dd HH:mm", "yyyy-MM-dd HH:mm:ss" (CURRENT_TIMESTAMP),
// any number of fraction digits, 'T' instead of the blank, and a trailing
// "Z" or "+HH:MM"/"-HH:MM" offset. Anything else gives none.
std::optional<Date> dateFromDatabaseString(std::string_view text);

}  // namespace mnemix::sql

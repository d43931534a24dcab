#pragma once

#include <QtGlobal>
#include <optional>
#include <string>

namespace tavrinox {

// Day arithmetic of reminders in the local time zone, on seconds since 1970.

// The start of the local day that holds `seconds` (not always 00:00 on a
// daylight-saving day, and not always 24 h from the next one).
double startOfLocalDay(double seconds);
// Calendar days from the local day of `from` to that of `to`; none when
// either is no representable time.
std::optional<qint64> localDaysBetween(double from, double to);
// "remindAt" as stored: plain decimal notation, the shortest text that
// reads back as the same double, ".0" on whole seconds.
std::string remindAtText(double seconds);

}  // namespace tavrinox

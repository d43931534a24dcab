#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/Date.h"

namespace mnemix {

// A moment split into whole seconds since 1970 and microseconds (0 ..
// 999999, always forward), so frame ticks can be computed without the
// rounding a double brings.
struct ExactDate {
    std::int64_t secondsSince1970 = 0;
    std::int32_t microseconds = 0;

    // Rounds to the microsecond first: a double holding a present-day date
    // is off by about 1e-7 s, which must not turn 12.5 into 12.4999.
    static std::optional<ExactDate> from(Date date);
    Date date() const;
};

// The ICU name of the locale dates are shown in (LC_ALL, LC_TIME, LANG);
// "en_US_POSIX" for the C locale.
std::string currentDateLocaleName();

// The pattern the user's locale writes the fields of `dateTemplate` in
// (a skeleton such as "EMMMMd" or "HHmm": which fields, not their order or
// separators); the template itself when the locale has no pattern for it.
std::string localizedDateFormat(std::string_view dateTemplate);

// The names of weekdays (Sunday first) and months (January first) in the
// user's language, as used inside dates.
enum class SymbolWidth { veryShort, abbreviated, full };
std::vector<std::string> weekdaySymbols(SymbolWidth width);
std::vector<std::string> monthSymbols(SymbolWidth width);

// Formats and reads dates in one pattern (ICU/Unicode date pattern syntax).
// Fractions of a second ("SSSS") are written truncated, to as many digits as
// the pattern asks. Unless told otherwise it works in the process's time zone
// and the user's locale and calendar. Safe to use from several threads; set
// the pattern, zone and locale before the first use.
class DateFormatter {
public:
    DateFormatter();
    virtual ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    void setDateFormat(std::string pattern);
    std::string dateFormat() const;
    // An IANA zone name such as "UTC" or "Europe/Berlin"; empty for the
    // process's zone (TZ, else /etc/localtime).
    void setTimeZone(std::string zoneId);
    // An ICU locale name; empty for the user's. "en_US_POSIX" gives ASCII
    // digits and the Gregorian calendar whatever the user chose.
    void setLocale(std::string localeName);

    // The text of the date; empty for a date that is not a finite number.
    virtual std::string string(Date from) const;
    // The date written in the pattern, or none when the text does not match
    // it or names an impossible date.
    std::optional<Date> date(std::string_view from) const;
    std::optional<ExactDate> exactDate(std::string_view from) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Remembers every text it made, for lists that show the same dates again and
// again. Code holding it as a plain DateFormatter also goes through the cache.
class CachedDateFormatter : public DateFormatter {
public:
    std::string string(Date from) const override;

private:
    mutable std::mutex mutex_;
    mutable std::unordered_map<double, std::string> cache;
};

// The shared formatters, made once per process on first use.
const DateFormatter& CMTimeDateFormatter();          // "dd.MM.yyyy HH:mm:ss.SSSS", UTC
const DateFormatter& CMTimeSortableDateFormatter();  // "yyyy.MM.dd-HH.mm.ss.SSSS", UTC
const DateFormatter& CMTimeWithMsFormatter();        // "HH:mm:ss.SSSS", UTC

// UTC texts: the same on every machine.
std::string asDate(Date date);
std::string asSortableDate(Date date);

// Texts in the process's time zone.
std::string isoDateString(Date date);                          // "yyyy-MM-dd"
std::string toDateString(Date date);                           // "MM-dd-yyyy"
std::string toDateTimeString(Date date, bool seconds = true);  // "MM-dd-yyyy HH:mm[:ss]"
std::string nameOfDay(Date date);                              // "EEEE", user's language
std::string toString(Date date, const std::string& format);    // caller's pattern, user's locale
std::optional<Date> fromDateTime(std::string_view dateTime);   // "MM-dd-yyyy HH:mm:ss"
std::optional<Date> fromDateTimeNoSeconds(std::string_view dateTimeNoSeconds);  // "MM-dd-yyyy HH:mm"

// The sortable pattern in the process's time zone. Never mix it with
// asSortableDate, which is UTC.
std::string fileCompatibleString(Date date);
std::optional<Date> fromFileCompatibleString(std::string_view text);

// Internet date-time with fractional seconds and a zone: "Z" or "+hh:mm".
// 2020-05-26T10:11:12.500Z parses, 2020-05-26T10:11:12Z does not.
std::optional<Date> fromISO8601(std::string_view text);

// The moment the machine booted (the kernel's btime). Stops the process when
// the kernel does not tell.
Date bootTime();
// Reads "btime" from the text of /proc/stat.
std::optional<Date> bootTimeFromProcStat(std::string_view procStat);
// bootTime() taken once, at first access, unless a caller set another date.
Date lastBootedAt();
void setLastBootedAt(Date date);

}  // namespace mnemix

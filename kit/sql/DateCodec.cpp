#include "sql/DateCodec.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/CivilCalendar.h"

namespace mnemix::sql {

namespace {

constexpr std::int64_t referenceSince1970 = 978307200;

using civil::civilFromDays;
using civil::daysFromCivil;
using civil::daysInMonth;
using civil::floorDiv;

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, int count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::string databaseDateString(Date date) {
    // The small bias keeps a value parsed from "….123" (binary 0.12299999…)
    // at 123 ms; it is far below a millisecond.
    const double ms = std::floor(date.sinceReference * 1000.0 + 1e-3);
    if (!std::isfinite(ms)) return {};
    const std::int64_t msSince1970 = static_cast<std::int64_t>(ms) + referenceSince1970 * 1000;
    const std::int64_t secs = floorDiv(msSince1970, 1000);
    const int millis = static_cast<int>(msSince1970 - secs * 1000);
    const std::int64_t days = floorDiv(secs, 86400);
    const std::int64_t secOfDay = secs - days * 86400;
    const auto [y, m, d] = civilFromDays(days);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d.%03d", static_cast<long long>(y), m, d,
                  static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60),
                  static_cast<int>(secOfDay % 60), millis);
    return buf;
}

std::optional<Date> dateFromDatabaseString(std::string_view s) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    double fraction = 0;
    if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) ||
        !expect(s, pos, '-') || !digits(s, pos, 2, day))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month))
        return std::nullopt;
    if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
        ++pos;
        if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute))
            return std::nullopt;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!digits(s, pos, 2, second)) return std::nullopt;
            if (pos < s.size() && s[pos] == '.') {
                ++pos;
                // Up to nine digits count; more are below a nanosecond.
                std::int64_t numerator = 0, denominator = 1;
                std::size_t start = pos;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    if (pos - start < 9) {
                        numerator = numerator * 10 + (s[pos] - '0');
                        denominator *= 10;
                    }
                    ++pos;
                }
                if (pos == start) return std::nullopt;
                fraction = static_cast<double>(numerator) / static_cast<double>(denominator);
            }
        }
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
    }
    if (pos != s.size()) return std::nullopt;

    const std::int64_t secs = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                              offsetSeconds - referenceSince1970;
    return Date::fromTimeIntervalSinceReferenceDate(static_cast<double>(secs) + fraction);
}

std::string databaseSecondsText(Date date) {
    std::string text = databaseDateString(date);
    if (auto dot = text.rfind('.'); dot != std::string::npos) text.resize(dot);
    return text + " +0000";
}

}  // namespace mnemix::sql

#pragma once

#include <cstdint>
#include <iterator>
#include <optional>

#include "common/Date.h"

namespace mnemix {

// Calendar arithmetic in the user's calendar: the process's time zone and the
// locale's calendar, first weekday and first-week rule (LC_ALL, LC_TIME or
// LANG; en_US_POSIX weeks start on Sunday).

// A closed range of dates: both ends belong to it.
struct DateRange {
    Date lowerBound;
    Date upperBound;

    bool contains(Date date) const { return lowerBound <= date && date <= upperBound; }
    bool operator==(const DateRange&) const = default;
};

// A half-open range of dates: the upper bound is not in it.
struct HalfOpenDateRange {
    Date lowerBound;
    Date upperBound;

    bool contains(Date date) const { return lowerBound <= date && date < upperBound; }
    bool isEmpty() const { return !(lowerBound < upperBound); }
    bool operator==(const HalfOpenDateRange&) const = default;
};

enum class CalendarComponent {
    era,
    year,
    month,
    day,
    hour,
    minute,
    second,
    weekday,
    weekdayOrdinal,
    quarter,
    weekOfMonth,
    weekOfYear,
    yearForWeekOfYear,
    nanosecond,
};

// The date of the given clock time in the Gregorian calendar in UTC, on
// every machine.
Date utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// second + 60 × minute + 3600 × hour of the date's clock time; on a day with
// a clock change this is not the time elapsed since midnight.
int getSecondsFromToday(Date date);
// The date built from its year, month and day alone.
Date removeTimeStamp(Date date);
// Calendar days later (earlier when negative), same clock time; none when
// the calendar refuses.
std::optional<Date> addDays(Date date, std::int64_t days);
std::optional<Date> addSeconds(Date date, std::int64_t seconds);

Date startOfDay(Date date);
Date startOfNextDay(Date date);
// Periods end 0.001 s before the next one begins: 23:59:59.999.
Date endOfDay(Date date);
Date startOfMonth(Date date);
Date endOfMonth(Date date);

DateRange dayRange(Date date);
DateRange weekRange(Date date);
DateRange monthRange(Date date);
DateRange yearRange(Date date);
// From the first moment of the day |days| calendar days before the date
// through the end of the date's own day: backRange(date, 7) covers 8 days.
DateRange backRange(Date date, int days);

// The date `value` units of `unit` later (earlier when negative), the
// calendar carrying into larger units rather than wrapping; none when the
// calendar refuses. Only era, year, month, day, hour, minute, second and
// weekOfYear (a week of days) are units here.
std::optional<Date> dateByAdding(CalendarComponent unit, std::int64_t value, Date to);

// The whole `unit`s from one date to the other and the whole seconds left
// after them; negative when `to` is earlier. None when the calendar cannot
// count in that unit (as for dateByAdding).
struct CalendarDifference {
    std::int64_t units = 0;
    std::int64_t seconds = 0;
};
std::optional<CalendarDifference> difference(Date from, Date to, CalendarComponent unit);

// One component of the date's clock time: month 1 ... 12, weekday 1
// (Sunday) ... 7, the rest as the calendar counts them.
int component(Date date, CalendarComponent which);
// The number of days of the date's month (the largest day number).
int daysInMonth(Date date);
// The time zone's offset from GMT at the date, in seconds.
int secondsFromGMT(Date date);

// This date's value of one component minus the other date's value of it
// (values, not distances: 14:00 vs 09:00 on any days gives 5 hours).
int compare(Date date, Date with, CalendarComponent only);

// Dates step in seconds.
inline double distance(Date from, Date to) {
    return to.sinceReference - from.sinceReference;
}
inline Date advanced(Date date, double by) {
    return Date{date.sinceReference + by};
}

// The dates from `start` in steps of `step` seconds up to `end` (inclusive
// when `through`). Element k is start + k × step, one multiplication, so
// long runs do not drift.
class DateStride {
public:
    DateStride(Date start, Date end, double step, bool through)
        : start_(start), end_(end), step_(step), through_(through) {}

    Date operator[](std::int64_t k) const { return Date{start_.sinceReference + double(k) * step_}; }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Date;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        iterator(const DateStride* s, std::int64_t k) : s_(s), k_(k) {}
        Date operator*() const { return (*s_)[k_]; }
        iterator& operator++() {
            ++k_;
            return *this;
        }
        void operator++(int) { ++k_; }
        bool operator==(std::default_sentinel_t) const { return s_->done(k_); }

    private:
        const DateStride* s_ = nullptr;
        std::int64_t k_ = 0;
    };

    iterator begin() const { return iterator(this, 0); }
    std::default_sentinel_t end() const { return {}; }

private:
    bool done(std::int64_t k) const {
        // A zero or wrong-signed step gives an empty run, not an endless one.
        if (!(step_ > 0) && !(step_ < 0)) return true;
        const double v = (*this)[k].sinceReference, e = end_.sinceReference;
        if (step_ > 0) return through_ ? !(v <= e) : !(v < e);
        return through_ ? !(v >= e) : !(v > e);
    }

    Date start_, end_;
    double step_;
    bool through_;
};

inline DateStride stride(Date from, Date to, double by) {
    return DateStride(from, to, by, false);
}
inline DateStride strideThrough(Date from, Date through, double by) {
    return DateStride(from, through, by, true);
}

}  // namespace mnemix

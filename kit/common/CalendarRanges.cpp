#include "common/CalendarRanges.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <QLoggingCategory>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "common/DateFormatting.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(calendarLog, "MnemixKit.CommonHelper")

[[noreturn]] void stopProcess(const char* message) {
    qCCritical(calendarLog).noquote() << "CommonHelper/Date+Extension: Fatal error:" << message;
    std::abort();
}

constexpr double kReferenceMs = Date::referenceSince1970 * 1000.0;
constexpr double kPeriodEnd = 0.001;

// ICU counts milliseconds since 1970 and floors them into fields; a moment
// that arrives a hair below a whole millisecond (double noise of the 2001
// reference) must not fall into the previous millisecond or day.
UDate toUDate(Date date) {
    const double whole = std::floor(date.sinceReference);
    const double ms = (whole * 1000.0 + kReferenceMs) + (date.sinceReference - whole) * 1000.0;
    const double nearest = std::round(ms);
    return std::fabs(ms - nearest) < 1e-3 ? nearest : ms;
}

Date fromUDate(UDate ms) {
    return Date{(ms - kReferenceMs) / 1000.0};
}

using CalendarPtr = std::unique_ptr<icu::Calendar>;

// The user's calendar, made once; every operation works on a copy.
CalendarPtr currentCalendar() {
    static const CalendarPtr prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        CalendarPtr cal(icu::Calendar::createInstance(icu::TimeZone::createDefault(),
                                                      icu::Locale(currentDateLocaleName().c_str()), status));
        if (U_FAILURE(status) || !cal) stopProcess("Failed to create the current calendar");
        cal->setLenient(true);
        // Where midnight does not exist, a day begins when the clocks jump.
        cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
        return cal;
    }();
    return CalendarPtr(prototype->clone());
}

CalendarPtr calendarAt(Date date) {
    CalendarPtr cal = currentCalendar();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    if (U_FAILURE(status)) stopProcess("Failed to place a Date in the current calendar");
    return cal;
}

int32_t field(const icu::Calendar& cal, UCalendarDateFields f) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t v = cal.get(f, status);
    if (U_FAILURE(status)) stopProcess("Failed to read a calendar component");
    return v;
}

// The first moment of the day the calendar stands on, built from the day's
// components alone.
std::optional<Date> firstMomentOfDay(const icu::Calendar& at) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t year = at.get(UCAL_EXTENDED_YEAR, status);
    const int32_t month = at.get(UCAL_MONTH, status);
    const int32_t leapMonth = at.get(UCAL_IS_LEAP_MONTH, status);
    const int32_t day = at.get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    CalendarPtr cal(at.clone());
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, year);
    cal->set(UCAL_MONTH, month);
    cal->set(UCAL_IS_LEAP_MONTH, leapMonth);
    cal->set(UCAL_DATE, day);
    const UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(ms);
}

Date firstMomentOrStop(const icu::Calendar& at, const char* message) {
    const auto date = firstMomentOfDay(at);
    if (!date) stopProcess(message);
    return *date;
}

void addOrStop(icu::Calendar& cal, UCalendarDateFields f, int32_t amount) {
    UErrorCode status = U_ZERO_ERROR;
    cal.add(f, amount, status);
    if (U_FAILURE(status)) stopProcess("Failed to add to a Date in the current calendar");
}

// A period that begins on the calendar's current day and lasts one `unit`.
DateRange periodFrom(icu::Calendar& startDay, UCalendarDateFields unit) {
    const Date start = firstMomentOrStop(startDay, "Failed to find the start of a period");
    addOrStop(startDay, unit, 1);
    const Date next = firstMomentOrStop(startDay, "Failed to find the end of a period");
    return {start, advanced(next, -kPeriodEnd)};
}

UCalendarDateFields icuField(CalendarComponent c) {
    switch (c) {
        case CalendarComponent::era:
            return UCAL_ERA;
        case CalendarComponent::year:
            return UCAL_YEAR;
        case CalendarComponent::month:
            return UCAL_MONTH;
        case CalendarComponent::day:
            return UCAL_DATE;
        case CalendarComponent::hour:
            return UCAL_HOUR_OF_DAY;
        case CalendarComponent::minute:
            return UCAL_MINUTE;
        case CalendarComponent::second:
            return UCAL_SECOND;
        case CalendarComponent::weekday:
            return UCAL_DAY_OF_WEEK;
        case CalendarComponent::weekdayOrdinal:
            return UCAL_DAY_OF_WEEK_IN_MONTH;
        case CalendarComponent::quarter:
            return UCAL_MONTH;
        case CalendarComponent::weekOfMonth:
            return UCAL_WEEK_OF_MONTH;
        case CalendarComponent::weekOfYear:
            return UCAL_WEEK_OF_YEAR;
        case CalendarComponent::yearForWeekOfYear:
            return UCAL_YEAR_WOY;
        case CalendarComponent::nanosecond:
            return UCAL_MILLISECOND;
    }
    return UCAL_ERA;
}

int64_t componentValue(Date date, CalendarComponent c) {
    const CalendarPtr cal = calendarAt(date);
    const int32_t v = field(*cal, icuField(c));
    if (c == CalendarComponent::quarter) return v / 3 + 1;
    if (c == CalendarComponent::nanosecond) {
        // ICU stops at milliseconds; the rest comes from the date itself.
        const double ms = toUDate(date);
        const double belowMs = ms - std::floor(ms);
        return int64_t(v) * 1000000 + int64_t(belowMs * 1e6);
    }
    return v;
}

}  // namespace

Date utc(int year, int month, int day, int hour, int minute, int second) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar cal(icu::TimeZone::getGMT()->clone(), icu::Locale(), status);
    cal.clear();
    cal.setLenient(true);
    cal.set(year, month - 1, day, hour, minute, second);
    const UDate ms = cal.getTime(status);
    if (U_FAILURE(status)) stopProcess("Failed to build a UTC Date");
    return fromUDate(ms);
}

int getSecondsFromToday(Date date) {
    const CalendarPtr cal = calendarAt(date);
    return field(*cal, UCAL_SECOND) + 60 * field(*cal, UCAL_MINUTE) + 3600 * field(*cal, UCAL_HOUR_OF_DAY);
}

Date removeTimeStamp(Date date) {
    return firstMomentOrStop(*calendarAt(date), "Failed to strip time from Date object");
}

std::optional<Date> addDays(Date date, int64_t days) {
    if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    CalendarPtr cal = calendarAt(date);
    UErrorCode status = U_ZERO_ERROR;
    cal->add(UCAL_DATE, int32_t(days), status);
    if (U_FAILURE(status)) return std::nullopt;
    const UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(ms);
}

std::optional<Date> addSeconds(Date date, int64_t seconds) {
    // Seconds are the same length everywhere in the calendar; only the
    // calendar's range can refuse.
    const UDate ms = toUDate(date) + double(seconds) * 1000.0;
    CalendarPtr cal = currentCalendar();
    UErrorCode status = U_ZERO_ERROR;
    cal->setLenient(false);
    cal->setTime(ms, status);
    if (U_FAILURE(status) || !std::isfinite(ms)) return std::nullopt;
    return advanced(date, double(seconds));
}

Date startOfDay(Date date) {
    return firstMomentOrStop(*calendarAt(date), "Failed to find the start of a day");
}

Date startOfNextDay(Date date) {
    CalendarPtr cal = calendarAt(date);
    addOrStop(*cal, UCAL_DATE, 1);
    return firstMomentOrStop(*cal, "Failed to find the start of the next day");
}

Date endOfDay(Date date) {
    return advanced(startOfNextDay(date), -kPeriodEnd);
}

Date startOfMonth(Date date) {
    return monthRange(date).lowerBound;
}

Date endOfMonth(Date date) {
    return monthRange(date).upperBound;
}

DateRange dayRange(Date date) {
    return {startOfDay(date), endOfDay(date)};
}

DateRange weekRange(Date date) {
    CalendarPtr cal = calendarAt(date);
    const int32_t back = (field(*cal, UCAL_DAY_OF_WEEK) - int32_t(cal->getFirstDayOfWeek()) + 7) % 7;
    addOrStop(*cal, UCAL_DATE, -back);
    return periodFrom(*cal, UCAL_WEEK_OF_YEAR);
}

DateRange monthRange(Date date) {
    CalendarPtr cal = calendarAt(date);
    cal->set(UCAL_DATE, 1);
    return periodFrom(*cal, UCAL_MONTH);
}

DateRange yearRange(Date date) {
    CalendarPtr cal = calendarAt(date);
    cal->set(UCAL_DAY_OF_YEAR, 1);
    return periodFrom(*cal, UCAL_YEAR);
}

DateRange backRange(Date date, int days) {
    // In 64 bits the magnitude of the most negative int exists too. A count
    // reaching past the calendar's first day starts the range at the
    // distant past rather than stopping the process.
    const int64_t magnitude = std::llabs(int64_t(days));
    CalendarPtr cal = calendarAt(date);
    UErrorCode status = U_ZERO_ERROR;
    if (magnitude <= int64_t(std::numeric_limits<int32_t>::max()))
        cal->add(UCAL_DATE, -int32_t(magnitude), status);
    std::optional<Date> start;
    if (magnitude <= int64_t(std::numeric_limits<int32_t>::max()) && U_SUCCESS(status))
        start = firstMomentOfDay(*cal);
    return {start ? *start : Date::distantPast(), endOfDay(date)};
}

namespace {

// The units dateByAdding and difference count in; none for the others.
std::optional<UCalendarDateFields> addableField(CalendarComponent unit) {
    switch (unit) {
        case CalendarComponent::era:
        case CalendarComponent::year:
        case CalendarComponent::month:
        case CalendarComponent::day:
        case CalendarComponent::hour:
        case CalendarComponent::minute:
        case CalendarComponent::second:
        case CalendarComponent::weekOfYear:
            return icuField(unit);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<Date> dateByAdding(CalendarComponent unit, int64_t value, Date to) {
    const auto f = addableField(unit);
    if (!f || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    CalendarPtr cal = calendarAt(to);
    UErrorCode status = U_ZERO_ERROR;
    cal->add(*f, int32_t(value), status);
    if (U_FAILURE(status)) return std::nullopt;
    const UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(ms);
}

std::optional<CalendarDifference> difference(Date from, Date to, CalendarComponent unit) {
    const auto f = addableField(unit);
    if (!f) return std::nullopt;
    CalendarPtr cal = calendarAt(from);
    UErrorCode status = U_ZERO_ERROR;
    // fieldDifference moves the calendar by the units it counted, so the
    // seconds are what is left after them.
    const int32_t units = cal->fieldDifference(toUDate(to), *f, status);
    const int32_t seconds = cal->fieldDifference(toUDate(to), UCAL_SECOND, status);
    if (U_FAILURE(status)) return std::nullopt;
    return CalendarDifference{units, seconds};
}

int component(Date date, CalendarComponent which) {
    const int64_t v = componentValue(date, which);
    // ICU counts months from 0.
    return int(which == CalendarComponent::month ? v + 1 : v);
}

int daysInMonth(Date date) {
    const CalendarPtr cal = calendarAt(date);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t days = cal->getActualMaximum(UCAL_DATE, status);
    if (U_FAILURE(status)) stopProcess("Failed to count the days of a month");
    return days;
}

int secondsFromGMT(Date date) {
    const CalendarPtr cal = currentCalendar();
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    cal->getTimeZone().getOffset(toUDate(date), false, raw, dst, status);
    if (U_FAILURE(status)) stopProcess("Failed to read the time zone's offset");
    return (raw + dst) / 1000;
}

int compare(Date date, Date with, CalendarComponent only) {
    return int(componentValue(date, only) - componentValue(with, only));
}

}  // namespace mnemix

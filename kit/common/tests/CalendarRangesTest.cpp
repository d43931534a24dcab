#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <climits>
#include <string>
#include <vector>

#include "DatePrint.h"
#include "ZoneChild.h"
#include "common/CalendarRanges.h"

using namespace mnemix;

namespace {

using testsupport::runInChild;

// The last moment before `next`.
Date before(Date next) {
    return advanced(next, -0.001);
}

DateRange range(Date from, Date nextStart) {
    return {from, before(nextStart)};
}

}  // namespace

TEST(CalendarRanges, FollowZoneAndFirstWeekday) {
    struct Case {
        const char* test;
        const char* tz;
        const char* locale;
    } cases[] = {
        {"CalendarChild.DISABLED_BerlinGerman", "Europe/Berlin", "de_DE.UTF-8"},
        {"CalendarChild.DISABLED_BerlinAmerican", "Europe/Berlin", "en_US.UTF-8"},
        {"CalendarChild.DISABLED_StJohns", "America/St_Johns", "en_US.UTF-8"},
    };
    for (const Case& c : cases) EXPECT_TRUE(runInChild(c.test, c.tz, c.locale));
}

TEST(CalendarChild, DISABLED_BerlinGerman) {
    // Berlin is UTC+2 in summer, UTC+1 in winter.
    const Date may26 = utc(2020, 5, 26, 10, 11, 12);
    const DateRange day = dayRange(may26);
    EXPECT_EQ(day, range(utc(2020, 5, 25, 22), utc(2020, 5, 26, 22)));
    EXPECT_EQ(endOfDay(utc(2020, 5, 25, 22)), day.upperBound);
    EXPECT_TRUE(day.contains(utc(2020, 5, 25, 22)));
    EXPECT_TRUE(day.contains(before(utc(2020, 5, 26, 22))));
    EXPECT_FALSE(day.contains(utc(2020, 5, 26, 22)));
    EXPECT_EQ(startOfDay(day.upperBound), day.lowerBound);
    EXPECT_EQ(startOfDay(day.lowerBound), day.lowerBound);
    EXPECT_EQ(startOfNextDay(may26), utc(2020, 5, 26, 22));
    EXPECT_EQ(removeTimeStamp(may26), day.lowerBound);

    // Clock-change days are 23 and 25 hours long.
    struct DstCase {
        Date moment;
        Date start, next;
    } dst[] = {
        {utc(2020, 3, 28, 23), utc(2020, 3, 28, 23), utc(2020, 3, 29, 22)},
        {utc(2020, 3, 29, 0, 59, 59), utc(2020, 3, 28, 23), utc(2020, 3, 29, 22)},
        {utc(2020, 3, 29, 1), utc(2020, 3, 28, 23), utc(2020, 3, 29, 22)},
        {before(utc(2020, 3, 29, 22)), utc(2020, 3, 28, 23), utc(2020, 3, 29, 22)},
        {utc(2020, 10, 25, 0, 30), utc(2020, 10, 24, 22), utc(2020, 10, 25, 23)},
        {utc(2020, 10, 25, 1, 30), utc(2020, 10, 24, 22), utc(2020, 10, 25, 23)},
        {utc(2020, 10, 25, 22, 59, 59), utc(2020, 10, 24, 22), utc(2020, 10, 25, 23)},
    };
    for (const DstCase& c : dst) {
        EXPECT_EQ(dayRange(c.moment), range(c.start, c.next)) << c.moment.timeIntervalSince1970();
        EXPECT_EQ(removeTimeStamp(c.moment), c.start);
        EXPECT_EQ(backRange(c.moment, 0), dayRange(c.moment));
    }
    // 04:00 CEST on the spring day: clock reading 4 h, 3 h since midnight.
    EXPECT_EQ(getSecondsFromToday(utc(2020, 3, 29, 2)), 4 * 3600);
    EXPECT_EQ(distance(startOfDay(utc(2020, 3, 29, 2)), utc(2020, 3, 29, 2)), 3 * 3600);

    // Calendar days keep the clock time across the change; seconds do not.
    EXPECT_EQ(addDays(utc(2020, 3, 28, 11), 1), utc(2020, 3, 29, 10));
    EXPECT_EQ(addDays(utc(2020, 3, 29, 10), -1), utc(2020, 3, 28, 11));
    EXPECT_EQ(addSeconds(utc(2020, 3, 28, 11), 86400), utc(2020, 3, 29, 11));
    EXPECT_EQ(addDays(may26, int64_t(INT_MAX) + 1), std::nullopt);
    EXPECT_EQ(addSeconds(may26, INT64_MAX / 2), std::nullopt);

    // Months and years, February of a leap year.
    const Date feb15 = utc(2020, 2, 15, 12);
    EXPECT_EQ(monthRange(feb15), range(utc(2020, 1, 31, 23), utc(2020, 2, 29, 23)));
    EXPECT_EQ(startOfMonth(feb15), utc(2020, 1, 31, 23));
    EXPECT_EQ(endOfMonth(feb15), before(utc(2020, 2, 29, 23)));
    EXPECT_EQ(monthRange(utc(2020, 3, 31, 12)), range(utc(2020, 2, 29, 23), utc(2020, 3, 31, 22)));
    EXPECT_EQ(yearRange(utc(2021, 7, 1)), range(utc(2020, 12, 31, 23), utc(2021, 12, 31, 23)));
    EXPECT_EQ(yearRange(utc(2020, 12, 31, 23)), yearRange(utc(2021, 12, 31, 22, 59, 59)));

    // German weeks start on Monday, also over the clock change.
    EXPECT_EQ(weekRange(utc(2020, 5, 27, 10)), range(utc(2020, 5, 24, 22), utc(2020, 5, 31, 22)));
    EXPECT_EQ(weekRange(utc(2020, 5, 24, 21)),
              range(utc(2020, 5, 17, 22), utc(2020, 5, 24, 22)));  // Sun 23:00
    EXPECT_EQ(weekRange(utc(2020, 3, 26, 12)), range(utc(2020, 3, 22, 23), utc(2020, 3, 29, 22)));
    EXPECT_EQ(weekRange(utc(2020, 12, 31, 12)), range(utc(2020, 12, 27, 23), utc(2021, 1, 3, 23)));

    // Back ranges count whole calendar days and ignore the sign.
    EXPECT_EQ(backRange(may26, 7), range(utc(2020, 5, 18, 22), utc(2020, 5, 26, 22)));
    EXPECT_EQ(backRange(may26, -3), backRange(may26, 3));
    EXPECT_EQ(backRange(utc(2020, 3, 30, 10), 2), range(utc(2020, 3, 27, 23), utc(2020, 3, 30, 22)));
    EXPECT_EQ(backRange(may26, INT_MIN), (DateRange{Date::distantPast(), day.upperBound}));

    // Component values, not distances.
    EXPECT_EQ(compare(utc(2020, 5, 27, 12), utc(2020, 5, 20, 7), CalendarComponent::hour), 5);
    EXPECT_EQ(compare(utc(2020, 5, 20, 7), utc(2020, 5, 27, 12), CalendarComponent::hour), -5);
    EXPECT_EQ(compare(utc(2020, 6, 1, 8), utc(2020, 5, 31, 8), CalendarComponent::day), -30);
    EXPECT_EQ(compare(utc(2020, 6, 1, 8), utc(2020, 5, 31, 8), CalendarComponent::month), 1);
    EXPECT_EQ(compare(utc(2020, 5, 26, 22, 30), utc(2020, 5, 26, 21, 30), CalendarComponent::weekday), 1);

    // Adding units carries into larger ones; days and weeks keep the clock
    // time across the change, hours do not.
    struct AddCase {
        CalendarComponent unit;
        int64_t value;
        Date to, expected;
    } adds[] = {
        {CalendarComponent::day, 1, utc(2020, 3, 28, 23), utc(2020, 3, 29, 22)},
        {CalendarComponent::hour, 24, utc(2020, 3, 28, 23), utc(2020, 3, 29, 23)},
        {CalendarComponent::weekOfYear, 1, utc(2020, 3, 22, 23), utc(2020, 3, 29, 22)},
        {CalendarComponent::weekOfYear, -53, utc(2020, 12, 27, 23), utc(2019, 12, 22, 23)},
        {CalendarComponent::month, 1, utc(2020, 1, 30, 23), utc(2020, 2, 28, 23)},  // 31 Jan → 29 Feb
        {CalendarComponent::month, 13, utc(2019, 12, 31, 23), utc(2021, 1, 31, 23)},
        {CalendarComponent::year, 1, utc(2020, 2, 28, 23), utc(2021, 2, 27, 23)},  // 29 Feb → 28 Feb
    };
    for (const AddCase& c : adds)
        EXPECT_EQ(dateByAdding(c.unit, c.value, c.to), c.expected)
            << c.value << " to " << c.to.sinceReference;
    EXPECT_EQ(dateByAdding(CalendarComponent::weekday, 1, may26), std::nullopt);
    EXPECT_EQ(dateByAdding(CalendarComponent::day, int64_t(INT_MAX) + 1, may26), std::nullopt);

    // Whole units and the seconds after them.
    struct DiffCase {
        Date from, to;
        CalendarComponent unit;
        int64_t units, seconds;
    } diffs[] = {
        {utc(2020, 5, 24, 22), utc(2020, 5, 31, 22), CalendarComponent::weekOfYear, 1, 0},
        {utc(2020, 5, 24, 22), utc(2020, 5, 31, 22, 0, 1), CalendarComponent::weekOfYear, 1, 1},
        {utc(2020, 5, 24, 22), utc(2020, 5, 27, 10), CalendarComponent::weekOfYear, 0, 216000},
        // The spring week is an hour short, yet a whole week.
        {utc(2020, 3, 22, 23), utc(2020, 3, 29, 22), CalendarComponent::weekOfYear, 1, 0},
        {utc(2019, 12, 31, 23), utc(2021, 1, 1, 0), CalendarComponent::year, 1, 3600},
        {utc(2020, 5, 31, 22), utc(2020, 5, 24, 22), CalendarComponent::weekOfYear, -1, 0},
    };
    for (const DiffCase& c : diffs) {
        const auto d = difference(c.from, c.to, c.unit);
        ASSERT_TRUE(d) << c.from.sinceReference;
        EXPECT_EQ(d->units, c.units) << c.from.sinceReference << " .. " << c.to.sinceReference;
        EXPECT_EQ(d->seconds, c.seconds) << c.from.sinceReference << " .. " << c.to.sinceReference;
    }
    EXPECT_FALSE(difference(may26, may26, CalendarComponent::weekday));

    EXPECT_EQ(component(utc(2020, 5, 31, 21, 59), CalendarComponent::month), 5);
    EXPECT_EQ(component(utc(2020, 5, 31, 22), CalendarComponent::month), 6);
    EXPECT_EQ(component(utc(2020, 5, 31, 12), CalendarComponent::weekday), 1);  // Sunday
    EXPECT_EQ(daysInMonth(feb15), 29);
    EXPECT_EQ(daysInMonth(utc(2021, 2, 15)), 28);
    EXPECT_EQ(daysInMonth(utc(2020, 4, 30, 22)), 31);  // already 1 May in Berlin
    EXPECT_EQ(secondsFromGMT(utc(2020, 1, 15)), 3600);
    EXPECT_EQ(secondsFromGMT(utc(2020, 3, 29, 0, 59, 59)), 3600);
    EXPECT_EQ(secondsFromGMT(utc(2020, 3, 29, 1)), 7200);
}

TEST(CalendarChild, DISABLED_BerlinAmerican) {
    // American weeks start on Sunday: Sun 24 May 00:00 through Sat 30 May.
    EXPECT_EQ(weekRange(utc(2020, 5, 27, 10)), range(utc(2020, 5, 23, 22), utc(2020, 5, 30, 22)));
    EXPECT_EQ(weekRange(utc(2020, 5, 23, 22)), weekRange(utc(2020, 5, 30, 21, 59, 59)));
    EXPECT_EQ(weekRange(utc(2020, 3, 29, 10)), range(utc(2020, 3, 28, 23), utc(2020, 4, 4, 22)));
    EXPECT_EQ(dayRange(utc(2020, 5, 26, 10)), range(utc(2020, 5, 25, 22), utc(2020, 5, 26, 22)));
    // A week counted from Sunday.
    EXPECT_EQ(dateByAdding(CalendarComponent::weekOfYear, 1, utc(2020, 5, 23, 22)), utc(2020, 5, 30, 22));
    EXPECT_EQ(difference(utc(2020, 5, 23, 22), utc(2020, 6, 6, 22), CalendarComponent::weekOfYear)->units, 2);
}

TEST(CalendarChild, DISABLED_StJohns) {
    // Newfoundland is UTC-2:30 in summer.
    EXPECT_EQ(utc(2020, 5, 26, 10, 11, 12).timeIntervalSince1970(), 1590487872.0);
    EXPECT_EQ(dayRange(utc(2020, 5, 26, 10)), range(utc(2020, 5, 26, 2, 30), utc(2020, 5, 27, 2, 30)));
    EXPECT_EQ(getSecondsFromToday(utc(2020, 5, 26, 10, 11, 12)), 7 * 3600 + 41 * 60 + 12);
}

TEST(CalendarRanges, UtcIsTheSameEverywhere) {
    EXPECT_EQ(utc(2020, 5, 26, 10, 11, 12).timeIntervalSince1970(), 1590487872.0);
    EXPECT_EQ(utc(2001, 1, 1).sinceReference, 0.0);
    EXPECT_EQ(utc(1969, 12, 31, 23, 59, 59).timeIntervalSince1970(), -1.0);
}

TEST(CalendarRanges, DatesStepBySeconds) {
    const Date start = utc(2020, 5, 26, 10);
    const Date later = advanced(start, 90);
    EXPECT_EQ(distance(start, later), 90.0);
    EXPECT_EQ(advanced(later, -90), start);

    std::vector<double> seen;
    for (Date d : stride(start, advanced(start, 10), 2.5)) seen.push_back(distance(start, d));
    EXPECT_EQ(seen, (std::vector<double>{0, 2.5, 5, 7.5}));
    seen.clear();
    for (Date d : strideThrough(start, advanced(start, 10), 2.5)) seen.push_back(distance(start, d));
    EXPECT_EQ(seen, (std::vector<double>{0, 2.5, 5, 7.5, 10}));
    seen.clear();
    for (Date d : stride(advanced(start, 3), start, -1)) seen.push_back(distance(start, d));
    EXPECT_EQ(seen, (std::vector<double>{3, 2, 1}));

    // A step of 0.1 s a million times lands where one multiplication puts it.
    const DateStride tenths = stride(start, advanced(start, 1e6), 0.1);
    EXPECT_EQ(tenths[1000000], advanced(start, 1000000 * 0.1));

    int count = 0;
    for ([[maybe_unused]] Date d : stride(start, advanced(start, 10), 0)) ++count;
    for ([[maybe_unused]] Date d : stride(start, advanced(start, 10), -1)) ++count;
    EXPECT_EQ(count, 0);
}

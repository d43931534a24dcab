#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DatePrint.h"
#include "ZoneChild.h"
#include "common/CalendarRanges.h"
#include "timeline/strip/MnemixIntervalsController.h"

using namespace tavrinox;
using mnemix::Date;
using mnemix::DateRange;
using mnemix::HalfOpenDateRange;
using mnemix::utc;
using BarType = MnemixIntervalGraph::BarType;

namespace {

// Everything runs in Berlin (UTC+1, +2 from the last Sunday of March to the
// last Sunday of October); the locale picks the first weekday.
bool german() {
    const char* locale = std::getenv("LC_ALL");
    return locale && std::string(locale).rfind("de_DE", 0) == 0;
}

// A strip at `zoom` over [from, to] whose present moment is `now`.
struct Strip {
    explicit Strip(Date now) : controller(nullptr, [now] { return now; }) {}
    Strip(ZoomLevel zoom, Date from, Date to, Date now) : Strip(now) {
        controller.setZoomLevel(zoom);
        controller.setRange(from, to);
    }
    MnemixIntervalsController controller;
};

// A day in summer time, far from both clock changes.
const Date kNowSummer = utc(2024, 6, 20, 12);
const Date kNowWinter = utc(2024, 12, 4, 12);

}  // namespace

TEST(IntervalCalendar, FollowsTheFirstWeekdayAndTheClockChanges) {
    for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8"})
        EXPECT_TRUE(
            testsupport::runInChild("IntervalCalendarChild.DISABLED_Berlin", "Europe/Berlin", locale));
}

TEST(IntervalCalendarChild, DISABLED_Berlin) {
    const bool de = german();
    // Wednesday 15 May 2024, 10:00 in Berlin. May 2024 begins on a Wednesday.
    const Date wednesday = utc(2024, 5, 15, 8);

    // Where the strip starts for each zoom level.
    struct StartCase {
        ZoomLevel zoom;
        Date expected;
    } starts[] = {
        {ZoomLevel::day, utc(2024, 5, 14, 22)},
        {ZoomLevel::week, de ? utc(2024, 5, 12, 22) : utc(2024, 5, 11, 22)},   // Monday / Sunday
        {ZoomLevel::month, de ? utc(2024, 4, 28, 22) : utc(2024, 4, 27, 22)},  // the week of 1 May
        {ZoomLevel::year, utc(2023, 12, 31, 23)},
    };
    for (const StartCase& c : starts) {
        Strip s(c.zoom, wednesday, wednesday, kNowSummer);
        EXPECT_EQ(s.controller.calendarStart(wednesday), c.expected) << int(c.zoom);
        EXPECT_EQ(s.controller.calendarRangeStart(), c.expected) << int(c.zoom);
    }

    // The intervals, counted from the strip start, also past the last one.
    struct IntervalCase {
        const char* behaviour;
        ZoomLevel zoom;
        Date from;
        int index;
        HalfOpenDateRange expected;
        int bars;
    } intervals[] = {
        {"an hour", ZoomLevel::day, wednesday, 10, {utc(2024, 5, 15, 8), utc(2024, 5, 15, 9)}, 6},
        // Hours stay 3600 s on the spring day: the third starts at 03:00 CEST.
        {"hours on the spring day",
         ZoomLevel::day,
         utc(2024, 3, 31, 10),
         2,
         {utc(2024, 3, 31, 1), utc(2024, 3, 31, 2)},
         6},
        {"a day", ZoomLevel::week, wednesday, 3,
         de ? HalfOpenDateRange{utc(2024, 5, 15, 22), utc(2024, 5, 16, 22)}
            : HalfOpenDateRange{utc(2024, 5, 14, 22), utc(2024, 5, 15, 22)},
         24},
        {"the short day",
         ZoomLevel::week,
         utc(2024, 3, 31, 10),
         de ? 6 : 0,
         {utc(2024, 3, 30, 23), utc(2024, 3, 31, 22)},
         24},
        {"the long day",
         ZoomLevel::week,
         utc(2024, 10, 27, 10),
         de ? 6 : 0,
         {utc(2024, 10, 26, 22), utc(2024, 10, 27, 23)},
         24},
        {"a week starting in April", ZoomLevel::month, wednesday, 0,
         de ? HalfOpenDateRange{utc(2024, 4, 28, 22), utc(2024, 5, 5, 22)}
            : HalfOpenDateRange{utc(2024, 4, 27, 22), utc(2024, 5, 4, 22)},
         56},
        {"leap February", ZoomLevel::year, wednesday, 1, {utc(2024, 1, 31, 23), utc(2024, 2, 29, 23)}, 29},
        {"February of the next year",
         ZoomLevel::year,
         wednesday,
         13,
         {utc(2025, 1, 31, 23), utc(2025, 2, 28, 23)},
         28},
        {"a 31-day month", ZoomLevel::year, wednesday, 4, {utc(2024, 4, 30, 22), utc(2024, 5, 31, 22)}, 31},
    };
    for (const IntervalCase& c : intervals) {
        SCOPED_TRACE(c.behaviour);
        Strip s(c.zoom, c.from, c.from, kNowSummer);
        const auto in = s.controller.interval(c.index);
        EXPECT_EQ(in.range, c.expected);
        EXPECT_EQ(in.bars, c.bars);
    }

    // A week-zoom day is cut into 24 equal slices: 57.5 min on the spring
    // day, 62.5 min on the autumn day.
    for (const auto& [day, minutes] :
         {std::pair{utc(2024, 3, 31, 10), 57.5}, std::pair{utc(2024, 10, 27, 10), 62.5}}) {
        Strip s(ZoomLevel::week, day, day, kNowSummer);
        const auto in = s.controller.interval(*s.controller.intervalIndex(day));
        const auto slices = MnemixIntervalsController::subranges(in.range, in.bars);
        ASSERT_EQ(slices.size(), 24u);
        for (const auto& slice : slices)
            EXPECT_DOUBLE_EQ(slice.upperBound.timeIntervalSince(slice.lowerBound), minutes * 60);
        EXPECT_EQ(slices.front().lowerBound, in.range.lowerBound);
        EXPECT_EQ(slices.back().upperBound, in.range.upperBound);
    }

    // How many intervals a range needs.
    const Date morning = utc(2024, 5, 15, 7, 30);  // 09:30
    struct CountCase {
        const char* behaviour;
        ZoomLevel zoom;
        Date from, to, now;
        int expected;
    } counts[] = {
        {"9.5 hours are one whole day", ZoomLevel::day, morning, morning, kNowSummer, 24},
        {"up to the next midnight", ZoomLevel::day, morning, utc(2024, 5, 15, 22), kNowSummer, 24},
        {"one second past it", ZoomLevel::day, morning, utc(2024, 5, 15, 22, 0, 1), kNowSummer, 48},
        {"a summer day seen in winter gains the hour", ZoomLevel::day, morning, morning, kNowWinter, 25},
        {"a winter day seen in summer does not lose one", ZoomLevel::day, utc(2024, 1, 10, 8),
         utc(2024, 1, 10, 8), kNowSummer, 24},
        {"a strip ending at its start", ZoomLevel::day, utc(2024, 5, 14, 22), utc(2024, 5, 14, 22),
         kNowSummer, 0},
        {"one week", ZoomLevel::week, wednesday, wednesday, kNowSummer, 7},
        {"into the next week", ZoomLevel::week, wednesday, utc(2024, 5, 20, 8), kNowSummer, 14},
        // February 2026 starts on a Sunday: four American weeks, raised to
        // five; the German strip starts on Monday 26 January.
        {"a short month has five weeks at least", ZoomLevel::month, utc(2026, 2, 10, 12),
         utc(2026, 2, 12, 12), kNowSummer, 5},
        {"to the start of the month after the end", ZoomLevel::month, utc(2024, 1, 15, 12),
         utc(2024, 3, 10, 12), kNowSummer, de ? 13 : 14},
        {"years", ZoomLevel::year, utc(2023, 3, 1), utc(2024, 3, 1), kNowSummer, 24},
        {"a year to its own end", ZoomLevel::year, utc(2023, 3, 1), utc(2023, 12, 31, 22), kNowSummer, 12},
    };
    for (const CountCase& c : counts) {
        SCOPED_TRACE(c.behaviour);
        Strip s(c.zoom, c.from, c.to, c.now);
        EXPECT_EQ(s.controller.intervalCount(), c.expected);
        EXPECT_EQ(s.controller.intervalCount({c.from, c.to}, c.zoom), c.expected);
    }

    // The level that fits a range, counted from the current level's start.
    // Tue 14 to Thu 16 May lie in one week in both locales; Sat 18 to Mon
    // 20 May cross the start of a week in both.
    const DateRange midweek{utc(2024, 5, 13, 22), utc(2024, 5, 16, 21, 59)};
    const DateRange weekend{utc(2024, 5, 17, 22), utc(2024, 5, 20, 21)};
    struct FitCase {
        const char* behaviour;
        ZoomLevel current;
        DateRange range;
        ZoomLevel expected;
    } fits[] = {
        {"three days at week zoom", ZoomLevel::week, midweek, ZoomLevel::week},
        {"72 hours do not fit a day's 24", ZoomLevel::day, midweek, ZoomLevel::week},
        {"a range over a week's start counts two weeks", ZoomLevel::week, weekend, ZoomLevel::month},
        {"one hour fits a day",
         ZoomLevel::day,
         {wednesday, wednesday.addingTimeInterval(3600)},
         ZoomLevel::day},
        {"years fall through to year", ZoomLevel::month, {utc(2020, 1, 1), utc(2024, 5, 1)}, ZoomLevel::year},
    };
    for (const FitCase& c : fits) {
        SCOPED_TRACE(c.behaviour);
        Strip s(c.current, c.range.lowerBound, c.range.upperBound, kNowSummer);
        EXPECT_EQ(s.controller.fittingZoomLevel(c.range), c.expected);
    }

    // The interval holding a date; none at the end of the last.
    {
        Strip s(ZoomLevel::week, wednesday, wednesday, kNowSummer);
        const HalfOpenDateRange all = s.controller.intervalsRange();
        EXPECT_EQ(s.controller.intervalIndex(all.lowerBound), 0);
        EXPECT_EQ(s.controller.intervalIndex(all.upperBound.addingTimeInterval(-0.001)), 6);
        EXPECT_EQ(s.controller.intervalIndex(all.upperBound), std::nullopt);
        EXPECT_EQ(s.controller.intervalIndex(all.lowerBound.addingTimeInterval(-1)), std::nullopt);
        EXPECT_EQ(s.controller.intervalIndex(wednesday), de ? 2 : 3);
    }
}

TEST(IntervalCalendar, SubrangesAreEqualSlices) {
    const Date a = utc(2024, 5, 15, 8);
    EXPECT_TRUE(MnemixIntervalsController::subranges({a, a.addingTimeInterval(60)}, 0).empty());
    EXPECT_TRUE(MnemixIntervalsController::subranges({a, a}, 4).empty());
    const auto thirds = MnemixIntervalsController::subranges({a, a.addingTimeInterval(10)}, 3);
    ASSERT_EQ(thirds.size(), 3u);
    EXPECT_NEAR(thirds[1].lowerBound.timeIntervalSince(a), 10.0 / 3, 1e-6);
    EXPECT_EQ(thirds[2].upperBound, a.addingTimeInterval(10));
}

TEST(IntervalCalendar, BarKindsFollowHighlightsAndTheSelectedBar) {
    // Hour 10:00–11:00 UTC as interval 10 of a day strip in UTC; its six
    // slices start at :00, :10, ... :50.
    const Date hour = utc(2024, 5, 15, 10);
    auto at = [&](double minutes) { return hour.addingTimeInterval(minutes * 60); };
    struct Case {
        const char* behaviour;
        std::optional<std::vector<DateRange>> highlights;
        std::vector<BarType> expected;
    };
    const BarType A = BarType::active, I = BarType::inactive, O = BarType::outlined;
    const std::vector<Case> cases = {
        {"no highlights", std::nullopt, {A, A, A, A, A, A}},
        {"an empty list", std::vector<DateRange>{}, {I, I, I, I, I, I}},
        {"a span over two slices", std::vector<DateRange>{{at(12), at(25)}}, {I, O, O, I, I, I}},
        {"ending where a slice starts marks it",
         std::vector<DateRange>{{at(-30), at(20)}},
         {O, O, O, I, I, I}},
        {"starting where a slice ends does not",
         std::vector<DateRange>{{at(30), at(90)}},
         {I, I, I, O, O, O}},
        {"a single instant marks its slice", std::vector<DateRange>{{at(44), at(44)}}, {I, I, I, I, O, I}},
        {"earlier and later highlights are passed over",
         std::vector<DateRange>{{at(-90), at(-70)}, {at(5), at(5)}, {at(51), at(52)}, {at(70), at(80)}},
         {O, I, I, I, I, O}},
        {"an outlined bar stays outlined",
         std::vector<DateRange>{{at(0), at(15)}, {at(12), at(13)}},
         {O, O, I, I, I, I}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        MnemixIntervalsController strip(nullptr, [&] { return hour; });
        // Highlights move the strip; it is then set back to the whole day.
        testing::internal::CaptureStdout();
        strip.setHighlights(c.highlights);
        testing::internal::GetCapturedStdout();
        strip.setZoomLevel(ZoomLevel::day);
        strip.setRange(utc(2024, 5, 15), utc(2024, 5, 15, 23));
        ASSERT_EQ(strip.interval(10).range.lowerBound, hour) << "the test runs in UTC";
        std::vector<BarType> kinds;
        for (const auto& bar : strip.makeBars(10)) kinds.push_back(bar.type);
        EXPECT_EQ(kinds, c.expected);
        // The selected bar of this interval is highlighted whatever it was.
        strip.selectBar(IndexPath{2, 10}, false);
        EXPECT_EQ(strip.makeBars(10)[2].type, BarType::highlighted);
        EXPECT_NE(strip.makeBars(11)[2].type, BarType::highlighted);
    }
}

TEST(IntervalCalendar, HighlightsMoveTheStrip) {
    const Date now = utc(2024, 5, 17, 12);  // Friday
    struct Zooms : MnemixIntervalsControllerDelegate {
        int changes = 0;
        void intervalsZoomLevelDidChange(MnemixIntervalsController*) override { ++changes; }
        void intervalsDidSelect(MnemixIntervalsController*, HalfOpenDateRange) override {}
        void intervalsDidScroll(MnemixIntervalsController*, HalfOpenDateRange, bool) override {}
        std::optional<Date> currentFrameDate(MnemixIntervalsController*) override { return std::nullopt; }
    } delegate;
    MnemixIntervalsController strip(nullptr, [&] { return now; });
    strip.delegate = &delegate;
    strip.setZoomLevel(ZoomLevel::week);
    strip.setRange(utc(2024, 5, 1), now);
    strip.selectBar(IndexPath{3, 2}, false);
    const int before = strip.intervalCount();
    ASSERT_GT(before, 0);

    // A single search hit: a warning, the bar cleared, the strip kept.
    testing::internal::CaptureStdout();
    strip.setHighlights(std::vector<Date>{utc(2024, 5, 14, 9)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: highlights range out of order!\n");
    EXPECT_EQ(strip.selectedBarIndexPath(), std::nullopt);
    EXPECT_EQ(strip.intervalCount(), before);
    EXPECT_EQ(strip.range(), (DateRange{utc(2024, 5, 1), now}));

    // Tuesday to Thursday of one week at week zoom: week zoom from the
    // start of that week (Sunday in UTC's en_US_POSIX) to now.
    const int changes = delegate.changes;
    strip.setHighlights(std::vector<DateRange>{{utc(2024, 5, 14, 9), utc(2024, 5, 14, 10)},
                                               {utc(2024, 5, 16, 15), utc(2024, 5, 16, 16)}});
    EXPECT_EQ(strip.zoomLevel(), ZoomLevel::week);
    EXPECT_EQ(strip.calendarRangeStart(), utc(2024, 5, 12));
    EXPECT_EQ(strip.range(), (DateRange{utc(2024, 5, 14, 9), now}));
    EXPECT_EQ(strip.intervalCount(), 7);
    EXPECT_EQ(delegate.changes, changes + 1);

    // No highlights, or none at all: an empty strip until the range is set.
    for (auto cleared : {std::optional<std::vector<DateRange>>(), std::optional(std::vector<DateRange>{})}) {
        strip.setHighlights(cleared);
        EXPECT_EQ(strip.intervalCount(), 0);
        strip.setRange(utc(2024, 5, 1), now);
        EXPECT_GT(strip.intervalCount(), 0);
    }
}

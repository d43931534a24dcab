#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "DatePrint.h"
#include "search/FrameCollection.h"

using namespace tavrinox;
using mnemix::Date;
using mnemix::DateRange;
using mnemix::HalfOpenDateRange;
using Frames = std::vector<std::int64_t>;

namespace {

// 2024-05-06 00:00:00 UTC in ticks of 1/600 s.
constexpr std::int64_t day = 1714953600LL * 600;

// The date of a tick count plus `fraction` of a tick.
Date dateOf(std::int64_t ticks, double fraction = 0) {
    return Date::fromTimeIntervalSince1970((static_cast<double>(ticks) + fraction) / 600.0);
}

// `hh:mm` of that day.
std::int64_t clockTime(int hours, int minutes) {
    return day + (hours * 60 + minutes) * 60 * 600LL;
}

// One frame a minute from `from` to `to`, both included.
Frames everyMinute(std::int64_t from, std::int64_t to) {
    Frames frames;
    for (std::int64_t t = from; t <= to; t += 60 * 600) frames.push_back(t);
    return frames;
}

TEST(FrameCollection, DateRange) {
    EXPECT_FALSE(FrameCollection().dateRange());
    const auto one = FrameCollection({day}).dateRange();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->lowerBound, dateOf(day));
    EXPECT_EQ(one->upperBound, dateOf(day));
    const auto many = FrameCollection({day, day + 5, day + 600}).dateRange();
    ASSERT_TRUE(many);
    EXPECT_EQ(many->lowerBound, dateOf(day));
    EXPECT_EQ(many->upperBound, dateOf(day + 600));
}

TEST(FrameCollection, ClosedRangeKeepsAContiguousRunWithBothEnds) {
    const FrameCollection frames({day, day + 10, day + 20, day + 30});
    struct Case {
        const char* name;
        DateRange range;
        Frames expected;
    } cases[] = {
        {"ends on two frames", {dateOf(day + 10), dateOf(day + 20)}, {day + 10, day + 20}},
        {"between two frames", {dateOf(day + 11), dateOf(day + 19)}, {}},
        {"before every frame", {dateOf(day - 50), dateOf(day - 1)}, {}},
        {"after every frame", {dateOf(day + 31), dateOf(day + 90)}, {}},
        {"around all", {dateOf(day - 1), dateOf(day + 31)}, {day, day + 10, day + 20, day + 30}},
        {"one point on a frame", {dateOf(day + 20), dateOf(day + 20)}, {day + 20}},
        {"inverted", {dateOf(day + 30), dateOf(day)}, {}},
        // Dates between ticks are truncated to the tick below.
        {"fractions truncate", {dateOf(day + 9, 0.9), dateOf(day + 30, 0.9)}, {day + 10, day + 20, day + 30}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frames.filteredByClosedRange(c.range).frames(), c.expected) << c.name;
}

TEST(FrameCollection, SeveralRanges) {
    const FrameCollection frames(everyMinute(clockTime(9, 58), clockTime(11, 10)));
    const DateRange ten{dateOf(clockTime(10, 0)), dateOf(clockTime(10, 5))};
    const DateRange eleven{dateOf(clockTime(11, 0)), dateOf(clockTime(11, 5))};
    Frames both = everyMinute(clockTime(10, 0), clockTime(10, 5));
    for (auto t : everyMinute(clockTime(11, 0), clockTime(11, 5))) both.push_back(t);
    ASSERT_EQ(both.size(), 12u);

    struct Case {
        const char* name;
        std::vector<DateRange> ranges;
        Frames expected;
    } cases[] = {
        {"two ranges in order", {ten, eleven}, both},
        // Search hits come in row order: a later range first must not lose
        // the earlier one's frames.
        {"two ranges out of order", {eleven, ten}, both},
        {"overlapping ranges keep each frame once",
         {ten,
          {dateOf(clockTime(10, 3)), dateOf(clockTime(10, 5))},
          eleven,
          {dateOf(clockTime(10, 4)), dateOf(clockTime(11, 2))}},
         everyMinute(clockTime(10, 0), clockTime(11, 5))},
        {"a range inside another",
         {ten, {dateOf(clockTime(10, 1)), dateOf(clockTime(10, 2))}},
         everyMinute(clockTime(10, 0), clockTime(10, 5))},
        {"ranges before and after the frames",
         {{dateOf(clockTime(8, 0)), dateOf(clockTime(9, 0))},
          ten,
          {dateOf(clockTime(12, 0)), dateOf(clockTime(13, 0))}},
         everyMinute(clockTime(10, 0), clockTime(10, 5))},
        {"an empty list keeps nothing", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frames.filteredByClosedRanges(c.ranges).frames(), c.expected) << c.name;

    // No list is no filter: the very same frames, not a copy.
    EXPECT_EQ(&frames.filteredByClosedRanges(std::nullopt).frames(), &frames.frames());
    EXPECT_EQ(&frames.filteredByRanges(std::nullopt).frames(), &frames.frames());
    EXPECT_TRUE(FrameCollection().filteredByClosedRanges(std::vector{ten}).frames().empty());
}

TEST(FrameCollection, HalfOpenRangesLeaveTheirUpperEndOut) {
    const FrameCollection frames({day, day + 10, day + 20, day + 30});
    struct Case {
        const char* name;
        std::int64_t lo, hi;
        Frames closed, halfOpen;
    } cases[] = {
        {"upper end on a frame", day + 10, day + 30, {day + 10, day + 20, day + 30}, {day + 10, day + 20}},
        {"lower end on a frame is kept", day, day + 5, {day}, {day}},
        {"one point", day + 20, day + 20, {day + 20}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            frames.filteredByClosedRanges(std::vector<DateRange>{{dateOf(c.lo), dateOf(c.hi)}}).frames(),
            c.closed)
            << c.name;
        EXPECT_EQ(
            frames.filteredByRanges(std::vector<HalfOpenDateRange>{{dateOf(c.lo), dateOf(c.hi)}}).frames(),
            c.halfOpen)
            << c.name;
    }
    // Touching half-open ranges hand over without a gap.
    EXPECT_EQ(frames
                  .filteredByRanges(std::vector<HalfOpenDateRange>{{dateOf(day + 20), dateOf(day + 31)},
                                                                   {dateOf(day + 10), dateOf(day + 20)}})
                  .frames(),
              (Frames{day + 10, day + 20, day + 30}));
}

TEST(FrameCollection, NearestFrames) {
    const FrameCollection threeSeconds({day, day + 600, day + 1200});
    struct Case {
        const char* name;
        const FrameCollection& frames;
        std::vector<Date> dates;
        std::map<Date, std::size_t> expected;
    };
    const FrameCollection one({day + 600});
    const FrameCollection none;
    const Case cases[] = {
        // At 0.5 s both neighbours are as near: the later one wins.
        {"tie goes to the later frame",
         threeSeconds,
         {dateOf(day + 300), dateOf(day + 540)},
         {{dateOf(day + 300), 1}, {dateOf(day + 540), 1}}},
        {"before, between and after",
         threeSeconds,
         {dateOf(day - 600), dateOf(day + 899), dateOf(day + 5000)},
         {{dateOf(day - 600), 0}, {dateOf(day + 899), 1}, {dateOf(day + 5000), 2}}},
        {"dates out of order",
         threeSeconds,
         {dateOf(day + 1200), dateOf(day)},
         {{dateOf(day + 1200), 2}, {dateOf(day), 0}}},
        {"a repeated date", threeSeconds, {dateOf(day + 600), dateOf(day + 600)}, {{dateOf(day + 600), 1}}},
        {"one frame", one, {dateOf(day), dateOf(day + 9000)}, {{dateOf(day), 0}, {dateOf(day + 9000), 0}}},
        {"no frames", none, {dateOf(day)}, {}},
        {"no dates", threeSeconds, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.frames.nearestFrameIndices(c.dates), c.expected) << c.name;
}

// The filters and the nearest-frame search against plain scans, on random
// frames over several days and ranges of any order, overlap and length. The
// range ends are whole ticks (frame dates among them) or half a tick above.
TEST(FrameCollection, MatchesAPlainScan) {
    std::mt19937_64 random(20240506);
    auto uniform = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    for (int round = 0; round < 400; ++round) {
        Frames frames;
        std::int64_t t = day + uniform(0, 600 * 86400 * 30);
        const int count = static_cast<int>(uniform(0, 60));
        for (int i = 0; i < count; ++i) frames.push_back(t += uniform(1, 1800));
        const FrameCollection collection(frames);
        const std::int64_t from = frames.empty() ? day : frames.front() - 900;
        const std::int64_t to = frames.empty() ? day + 900 : frames.back() + 900;
        auto someTick = [&] {
            // Half of the ends fall on a frame.
            if (!frames.empty() && uniform(0, 1) == 0)
                return frames[static_cast<std::size_t>(uniform(0, count - 1))];
            return uniform(from, to);
        };

        struct Ends {
            std::int64_t lo, hi;
        };
        std::vector<Ends> ends;
        std::vector<DateRange> closed;
        std::vector<HalfOpenDateRange> halfOpen;
        const int rangeCount = static_cast<int>(uniform(1, 6));
        for (int i = 0; i < rangeCount; ++i) {
            std::int64_t lo = someTick(), hi = someTick();
            if (uniform(0, 9) > 0 && hi < lo) std::swap(lo, hi);  // now and then an inverted one
            const double loFraction = uniform(0, 1) * 0.5, hiFraction = uniform(0, 1) * 0.5;
            ends.push_back({lo, hi});
            closed.push_back({dateOf(lo, loFraction), dateOf(hi, hiFraction)});
            halfOpen.push_back({dateOf(lo, loFraction), dateOf(hi, hiFraction)});
        }

        Frames inClosed, inHalfOpen;
        for (std::int64_t frame : frames) {
            if (std::any_of(ends.begin(), ends.end(), [&](Ends e) { return e.lo <= frame && frame <= e.hi; }))
                inClosed.push_back(frame);
            if (std::any_of(ends.begin(), ends.end(), [&](Ends e) { return e.lo <= frame && frame < e.hi; }))
                inHalfOpen.push_back(frame);
        }
        ASSERT_EQ(collection.filteredByClosedRanges(closed).frames(), inClosed) << "round " << round;
        ASSERT_EQ(collection.filteredByRanges(halfOpen).frames(), inHalfOpen) << "round " << round;
        Frames inFirst;
        for (std::int64_t frame : frames)
            if (ends[0].lo <= frame && frame <= ends[0].hi) inFirst.push_back(frame);
        ASSERT_EQ(collection.filteredByClosedRange(closed[0]).frames(), inFirst) << "round " << round;

        std::vector<Date> dates;
        std::map<Date, std::size_t> expected;
        for (int i = 0; i < 8 && !frames.empty(); ++i) {
            const std::int64_t at = someTick();
            dates.push_back(dateOf(at));
            std::size_t best = 0;
            for (std::size_t k = 0; k < frames.size(); ++k)
                if (std::llabs(frames[k] - at) <= std::llabs(frames[best] - at)) best = k;
            expected[dateOf(at)] = best;
        }
        std::sort(dates.begin(), dates.end());
        ASSERT_EQ(collection.nearestFrameIndices(dates), expected) << "round " << round;
    }
}

}  // namespace

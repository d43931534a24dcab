#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/HistoryValues.h"

using namespace mnemix;
using namespace mnemix::history;

namespace {

constexpr double kB = 1600000000.0;  // 2020-09-13T12:26:40Z

Date d(double seconds1970) {
    return Date::fromTimeIntervalSince1970(seconds1970);
}

using Order = Values<std::int64_t, Seconds>;

TEST(ValueAtTime, LookupTable) {
    // (B+20, 3) is followed by an entry at the same time: its range is empty.
    const Order list{{{kB, 1}, {kB + 10, 2}, {kB + 20, 3}, {kB + 20, 4}}};
    const Date lastUpdated = d(kB + 30);
    struct Case {
        const char* name;
        double at;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"before the first entry", kB - 1, std::nullopt},
        {"exactly at the first entry", kB, 1},
        {"inside the first range", kB + 5, 1},
        {"exactly at the next entry", kB + 10, 2},
        {"entry hidden by an equal time", kB + 20, 4},
        {"between the last entry and lastUpdated", kB + 25, 4},
        {"at lastUpdated", kB + 30, 4},
        {"half a millisecond after lastUpdated", kB + 30.0005, 4},
        {"a millisecond and a half after lastUpdated", kB + 30.0015, std::nullopt},
        {"one second after lastUpdated", kB + 31, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(list.value(d(c.at), lastUpdated), c.expected) << c.name;
    EXPECT_EQ(Order().value(d(kB), lastUpdated), std::nullopt) << "empty list";
}

TEST(ValueAtTime, LastUpdatedBeforeTheLastEntry) {
    const Order list{{{kB, 1}, {kB + 10, 2}}};
    EXPECT_EQ(list.value(d(kB + 5), d(kB + 5)), 2) << "printing alike wins over the ranges";
    EXPECT_EQ(list.value(d(kB + 3), d(kB + 5)), 1);
    EXPECT_EQ(list.value(d(kB + 10), d(kB + 5)), std::nullopt);
}

TEST(ValueAtTime, TicksUseTruncatedLastUpdated) {
    const Values<bool, Ticks> focus{{{Ticks(kB) * 600, false}, {Ticks(kB) * 600 + 300, true}}};
    const Date lastUpdated = d(kB + 0.9);
    EXPECT_EQ(focus.value(d(kB + 0.4), lastUpdated), false);
    EXPECT_EQ(focus.value(d(kB + 0.5), lastUpdated), true);
    EXPECT_EQ(focus.value(d(kB + 0.85), lastUpdated), true);
    EXPECT_EQ(focus.value(d(kB + 0.9), lastUpdated), true);
    EXPECT_EQ(focus.value(d(kB + 0.95), lastUpdated), std::nullopt);
}

TEST(ValueAtTime, AbsentDocumentIsAnAnswer) {
    const Values<std::optional<std::string>, Seconds> document{{{kB, "a.txt"}, {kB + 10, std::nullopt}}};
    const auto inside = document.value(d(kB + 15), d(kB + 20));
    ASSERT_TRUE(inside.has_value()) << "known: no document then";
    EXPECT_FALSE(inside->has_value());
    EXPECT_EQ(document.value(d(kB + 5), d(kB + 20)), std::optional<std::optional<std::string>>("a.txt"));
    EXPECT_FALSE(document.value(d(kB + 25), d(kB + 20)).has_value()) << "unknown after lastUpdated";
}

TEST(ValueRanges, EndDecidesTheLastRange) {
    using R = Order::ValueRange;
    const Order list{{{kB, 1}, {kB + 10, 2}, {kB + 20, 3}}};
    EXPECT_EQ(list.valueRanges(kB + 20), (std::vector<R>{{{kB, kB + 10}, 1}, {{kB + 10, kB + 20}, 2}}));
    EXPECT_EQ(list.valueRanges(kB + 21),
              (std::vector<R>{{{kB, kB + 10}, 1}, {{kB + 10, kB + 20}, 2}, {{kB + 20, kB + 21}, 3}}));
    const Order one{{{kB, 7}}};
    EXPECT_EQ(one.valueRanges(kB + 1), (std::vector<R>{{{kB, kB + 1}, 7}}));
    EXPECT_TRUE(one.valueRanges(kB - 1).empty());
}

TEST(ValueRanges, EmptyListSaysSoOnStandardOutput) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Order().valueRanges(kB).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ranges empty should not happen\n");
    testing::internal::CaptureStdout();
    (void)Order().value(d(kB), d(kB + 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the lookup answers an empty list itself";
}

TEST(ValueRanges, TickRangesAsDates) {
    const Values<std::int64_t, Ticks>::ValueRange r{{Ticks(kB) * 600, Ticks(kB) * 600 + 300}, 1};
    EXPECT_EQ(r.dateRange(), (HalfOpenRange<Date>{d(kB), d(kB + 0.5)}));
}

TEST(ValueRanges, DecreasingTimesFromABlobDoNotBreakLookups) {
    const Order list{{{kB + 10, 1}, {kB, 2}}};
    const auto ranges = list.valueRanges(kB + 20);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_TRUE(ranges[0].range.isEmpty());
    EXPECT_EQ(list.value(d(kB + 15), d(kB + 20)), 2);
    EXPECT_EQ(list.value(d(kB + 5), d(kB + 20)), 2);
}

}  // namespace

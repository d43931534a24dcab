// test-labels:
// Tagged moments cut to a date range and to lists of ranges: bounds
// included, ranges before, between and after the moments, and no list
// giving back the collection itself.

#include <gtest/gtest.h>

#include "tags/browser/TagCollection.h"

namespace {

using namespace tavrinox;
using mnemix::Date;
using mnemix::DateRange;
using Ranges = std::vector<DateRange>;

// Minutes after 00:00 of a fixed day: 10:02 is minute(10, 2).
Date minute(int hour, int minutes, double seconds = 0) {
    return Date::fromTimeIntervalSince1970(1'700'006'400 + hour * 3600.0 + minutes * 60.0 + seconds);
}

std::shared_ptr<const TagCollection> collection(std::initializer_list<Date> dates) {
    std::vector<TagCollection::Moment> moments;
    std::int64_t id = 0;
    for (const Date d : dates) moments.push_back({++id, d, "tag:tag", std::nullopt, std::nullopt});
    return TagCollection::make(std::move(moments));
}

std::vector<Date> dates(const TagCollection& c) {
    std::vector<Date> out;
    for (const auto& m : c.tags()) out.push_back(m.date);
    return out;
}

TEST(TagCollection, MomentsInOneRange) {
    const auto all = collection({minute(9, 59), minute(10, 2), minute(10, 30), minute(11, 5), minute(11, 6)});
    struct Case {
        const char* name;
        DateRange range;
        std::vector<Date> kept;
    };
    const Case cases[] = {
        {"bounds included", {minute(10, 2), minute(11, 5)}, {minute(10, 2), minute(10, 30), minute(11, 5)}},
        {"all", {minute(0, 0), minute(23, 0)}, dates(*all)},
        {"ends before the first", {minute(8, 0), minute(9, 58)}, {}},
        {"starts after the last", {minute(11, 7), minute(12, 0)}, {}},
        {"between two moments", {minute(10, 3), minute(10, 29)}, {}},
        {"one instant", {minute(10, 30), minute(10, 30)}, {minute(10, 30)}},
        {"upside down", {minute(11, 6), minute(9, 59)}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(dates(*all->tags(c.range)), c.kept) << c.name;
    EXPECT_TRUE(collection({})->tags({minute(0, 0), minute(23, 0)})->tags().empty());
    // Equal dates stay, in the caller's order.
    const auto twins = collection({minute(10, 0), minute(10, 0), minute(10, 1)});
    const auto kept = twins->tags({minute(10, 0), minute(10, 0)});
    ASSERT_EQ(kept->tags().size(), 2u);
    EXPECT_EQ(kept->tags()[0].id, 1);
    EXPECT_EQ(kept->tags()[1].id, 2);
}

TEST(TagCollection, MomentsInAListOfRanges) {
    const auto all = collection({minute(9, 59), minute(10, 2), minute(10, 30), minute(11, 5), minute(11, 6)});
    struct Case {
        const char* name;
        Ranges ranges;
        std::vector<Date> kept;
    };
    const Case cases[] = {
        {"two ranges, one moment between them dropped",
         {{minute(10, 0), minute(10, 5)}, {minute(11, 0), minute(11, 5)}},
         {minute(10, 2), minute(11, 5)}},
        {"all before", {{minute(8, 0), minute(9, 0)}, {minute(9, 10), minute(9, 58)}}, {}},
        {"all after", {{minute(11, 7), minute(12, 0)}}, {}},
        {"empty list", {}, {}},
        {"a moment ending one range starts the next",
         {{minute(9, 0), minute(10, 0)}, {minute(10, 30), minute(10, 30)}, {minute(11, 6), minute(12, 0)}},
         {minute(9, 59), minute(10, 30), minute(11, 6)}},
        {"ranges past the moments",
         {{minute(11, 6), minute(11, 6)}, {minute(13, 0), minute(14, 0)}},
         {minute(11, 6)}},
    };
    for (const auto& c : cases) EXPECT_EQ(dates(*all->filtered(c.ranges)), c.kept) << c.name;
    EXPECT_TRUE(collection({})->filtered(Ranges{{minute(0, 0), minute(23, 0)}})->tags().empty());
}

TEST(TagCollection, NoListGivesTheSameCollection) {
    const auto all = collection({minute(10, 2), minute(11, 5)});
    EXPECT_EQ(all->filtered(std::nullopt).get(), all.get());
    const auto empty = all->filtered(Ranges{});
    EXPECT_NE(empty.get(), all.get());
    EXPECT_TRUE(empty->tags().empty());
    EXPECT_EQ(all->tags().size(), 2u) << "the collection itself is never changed";
}

}  // namespace

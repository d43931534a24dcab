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

// Each case cuts the same five moments: by its one range (`tags(in:)`) or
// by its list of ranges.
TEST(TagCollection, MomentsInRanges) {
    const auto all = collection({minute(9, 59), minute(10, 2), minute(10, 30), minute(11, 5), minute(11, 6)});
    enum Cut { one, list };
    struct Case {
        const char* name;
        Cut cut;
        Ranges ranges;
        std::vector<Date> kept;
    };
    const Case cases[] = {
        {"bounds included",
         one,
         {{minute(10, 2), minute(11, 5)}},
         {minute(10, 2), minute(10, 30), minute(11, 5)}},
        {"all", one, {{minute(0, 0), minute(23, 0)}}, dates(*all)},
        {"ends before the first", one, {{minute(8, 0), minute(9, 58)}}, {}},
        {"starts after the last", one, {{minute(11, 7), minute(12, 0)}}, {}},
        {"between two moments", one, {{minute(10, 3), minute(10, 29)}}, {}},
        {"one instant", one, {{minute(10, 30), minute(10, 30)}}, {minute(10, 30)}},
        {"upside down", one, {{minute(11, 6), minute(9, 59)}}, {}},
        {"two ranges, one moment between them dropped",
         list,
         {{minute(10, 0), minute(10, 5)}, {minute(11, 0), minute(11, 5)}},
         {minute(10, 2), minute(11, 5)}},
        {"all before", list, {{minute(8, 0), minute(9, 0)}, {minute(9, 10), minute(9, 58)}}, {}},
        {"all after", list, {{minute(11, 7), minute(12, 0)}}, {}},
        {"empty list", list, {}, {}},
        {"a moment ending one range starts the next",
         list,
         {{minute(9, 0), minute(10, 0)}, {minute(10, 30), minute(10, 30)}, {minute(11, 6), minute(12, 0)}},
         {minute(9, 59), minute(10, 30), minute(11, 6)}},
        {"ranges past the moments",
         list,
         {{minute(11, 6), minute(11, 6)}, {minute(13, 0), minute(14, 0)}},
         {minute(11, 6)}},
    };
    for (const auto& c : cases) {
        const auto cut = c.cut == one ? all->tags(c.ranges.front()) : all->filtered(c.ranges);
        EXPECT_EQ(dates(*cut), c.kept) << c.name;
    }
    EXPECT_TRUE(collection({})->tags({minute(0, 0), minute(23, 0)})->tags().empty());
    EXPECT_TRUE(collection({})->filtered(Ranges{{minute(0, 0), minute(23, 0)}})->tags().empty());
    // Equal dates stay, in the caller's order.
    const auto twins = collection({minute(10, 0), minute(10, 0), minute(10, 1)});
    const auto kept = twins->tags({minute(10, 0), minute(10, 0)});
    ASSERT_EQ(kept->tags().size(), 2u);
    EXPECT_EQ(kept->tags()[0].id, 1);
    EXPECT_EQ(kept->tags()[1].id, 2);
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

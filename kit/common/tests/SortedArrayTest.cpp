#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "common/CollectionHelpers.h"
#include "common/SortedArray.h"

using namespace mnemix;

namespace {
const std::vector<double> kTimes = {10, 20, 30, 40};
using Index = std::optional<std::size_t>;
}  // namespace

TEST(SortedArray, FindsFirstAndLastOfMonotoneConditions) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double threshold;
        Index first;  // first index with value >= threshold
        Index last;   // last index with value <= threshold
    };
    const std::vector<Case> cases = {
        {"between elements", kTimes, 25, 2, 1},
        {"on an element", kTimes, 30, 2, 2},
        {"above all", kTimes, 50, std::nullopt, 3},
        {"below all", kTimes, 5, 0, std::nullopt},
        {"at the first", kTimes, 10, 0, 0},
        {"at the last", kTimes, 40, 3, 3},
        {"single hit", {7}, 7, 0, 0},
        {"single miss above", {7}, 8, std::nullopt, 0},
        {"single miss below", {7}, 6, 0, std::nullopt},
        {"empty", {}, 1, std::nullopt, std::nullopt},
        {"odd length", {1, 2, 3, 4, 5}, 4, 3, 3},
        {"runs of equal values", {1, 2, 2, 2, 3}, 2, 1, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(binaryFirstIndex(c.values, [&](double v) { return v >= c.threshold; }), c.first) << c.name;
        EXPECT_EQ(binaryLastIndex(c.values, [&](double v) { return v <= c.threshold; }), c.last) << c.name;
    }
}

TEST(SortedArray, SlicesAnswerWithTheBaseIndices) {
    std::vector<int> values(12);
    for (int i = 0; i < 12; ++i) values[i] = i * 10;
    // The slice 5 ... 8 holds 50, 60, 70, 80.
    EXPECT_EQ(binaryFirstIndex(values, 5, 9, [](int v) { return v >= 65; }), Index(7));
    EXPECT_EQ(binaryFirstIndex(values, 5, 9, [](int v) { return v >= 0; }), Index(5));
    EXPECT_EQ(binaryFirstIndex(values, 5, 9, [](int v) { return v >= 90; }), std::nullopt);
    EXPECT_EQ(binaryLastIndex(values, 5, 9, [](int v) { return v <= 65; }), Index(6));
    EXPECT_EQ(binaryLastIndex(values, 5, 9, [](int v) { return v <= 1000; }), Index(8));
    EXPECT_EQ(binaryLastIndex(values, 5, 9, [](int v) { return v <= 40; }), std::nullopt);
    EXPECT_EQ(binaryLastIndex(values, 5, 5, [](int) { return true; }), std::nullopt);
}

TEST(SortedArray, CallsTheConditionAboutLog2Times) {
    std::vector<int> values;
    for (std::size_t n = 0; n <= 1000; ++n) {
        const auto bound = n == 0 ? 0 : static_cast<int>(std::ceil(std::log2(static_cast<double>(n)))) + 2;
        for (std::size_t split : {std::size_t{0}, n / 3, n / 2, n}) {
            int calls = 0;
            const auto first = binaryFirstIndex(values, [&](int v) {
                ++calls;
                return static_cast<std::size_t>(v) >= split;
            });
            EXPECT_EQ(first, split < n ? Index(split) : std::nullopt) << "n " << n << " split " << split;
            EXPECT_LE(calls, bound) << "n " << n;

            calls = 0;
            const auto last = binaryLastIndex(values, [&](int v) {
                ++calls;
                return static_cast<std::size_t>(v) < split;
            });
            EXPECT_EQ(last, split > 0 ? Index(split - 1) : std::nullopt) << "n " << n << " split " << split;
            EXPECT_LE(calls, bound) << "n " << n;
        }
        values.push_back(static_cast<int>(n));
    }
}

TEST(SortedArray, NonMonotoneConditionsGiveAHitOrNone) {
    const std::vector<int> values = {1, 0, 1, 0, 0, 1, 0};
    const auto first = binaryFirstIndex(values, [](int v) { return v == 1; });
    ASSERT_TRUE(first);
    EXPECT_EQ(values[*first], 1);
    const auto last = binaryLastIndex(values, [](int v) { return v == 1; });
    ASSERT_TRUE(last);
    EXPECT_EQ(values[*last], 1);
}

TEST(CollectionHelpers, UniqueElementsAndHistogram) {
    EXPECT_EQ(uniqueElements(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));
    EXPECT_TRUE(uniqueElements(std::vector<std::string>{}).empty());
    const auto counts = histogram(std::vector<std::string>{"a", "b", "a"});
    EXPECT_EQ(counts, (std::unordered_map<std::string, std::size_t>{{"a", 2}, {"b", 1}}));
}

TEST(CollectionHelpers, SortingByKey) {
    struct Frame {
        std::string name;
        double time;
    };
    const std::vector<Frame> frames = {{"c", 3}, {"a", 1}, {"b", 2}};
    const auto byTime = sorted(frames, &Frame::time);
    EXPECT_EQ(byTime[0].name, "a");
    EXPECT_EQ(byTime[2].name, "c");
    const auto descending = sorted(frames, &Frame::time, std::greater<>{});
    EXPECT_EQ(descending[0].name, "c");

    std::vector<Frame> inPlace = frames;
    sort(inPlace, [](const Frame& f) { return f.name; });
    EXPECT_EQ(inPlace[0].name, "a");
    EXPECT_EQ(inPlace[1].name, "b");

    EXPECT_THROW(sorted(frames, &Frame::time,
                        [](double, double) -> bool { throw std::runtime_error("cannot compare"); }),
                 std::runtime_error);
}

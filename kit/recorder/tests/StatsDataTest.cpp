// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <limits>

#include "EventLoop.h"
#include "common/Stats.h"
#include "recorder/StatsData.h"
#include "recorder/views/StatsDataView.h"

using namespace mnemix;

namespace {

using Counters = StatsData::Counters;
using Rows = std::vector<StatsData::Row>;

// Gives the test a fresh process-wide Stats and puts the old one back.
class StatsDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = Stats::global();
        stats = std::make_shared<Stats>();
        Stats::setGlobal(stats);
    }
    void TearDown() override { Stats::setGlobal(previous); }

    std::shared_ptr<Stats> previous;
    std::shared_ptr<Stats> stats;
};

TEST(StatsDataRows, UnionWithMoreWinningInAscendingNameOrder) {
    struct Case {
        const char* name;
        Counters local;
        Counters more;
        Rows rows;
    };
    const Case cases[] = {
        {"local only", {{"b", 2}, {"a", 1}}, {}, {{"a", 1}, {"b", 2}}},
        {"more only", {}, {{"_recorder:x", 7}}, {{"_recorder:x", 7}}},
        {"same name shows once with more's value",
         {{"calls:hid", 1}, {"time:uptime", 9}},
         {{"calls:hid", 40}},
         {{"calls:hid", 40}, {"time:uptime", 9}}},
        {"interleaved names",
         {{"size:resident_size", 3}, {"calls:ax", 1}},
         {{"_recorder:calls:ax", 2}, {"info:%cpu(*100)", 5}},
         {{"_recorder:calls:ax", 2}, {"calls:ax", 1}, {"info:%cpu(*100)", 5}, {"size:resident_size", 3}}},
        {"byte order: upper case before lower case",
         {{"a", 1}, {"B", 2}},
         {{"Z", 3}},
         {{"B", 2}, {"Z", 3}, {"a", 1}}},
        {"nothing", {}, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(StatsData::rows(c.local, c.more), c.rows) << c.name;
}

TEST(StatsDataRows, ValuesAreFullUnsignedDecimals) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {4294967295ull, "4294967295"},
        {4294967296ull, "4294967296"},
        {1234567890123ull, "1234567890123"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(StatsData::valueText(value), text);
}

TEST_F(StatsDataTest, RefreshTakesTheProcessCountersThenCallsTheHookAndKeepsMore) {
    stats->add("custom:big", 5'000'000'000ull);
    StatsData data;
    data.setMore({{"_recorder:old", 1}});
    int changes = 0;
    QObject::connect(&data, &StatsData::changed, [&] { ++changes; });

    data.refresh();  // no hook
    EXPECT_EQ(data.local().at("custom:big"), 5'000'000'000ull);
    EXPECT_TRUE(data.local().count("time:CLOCK_MONOTONIC_RAW"));
    EXPECT_TRUE(data.local().count("size:resident_size"));
    EXPECT_EQ(data.more(), (Counters{{"_recorder:old", 1}})) << "more is never cleared";
    EXPECT_EQ(changes, 1);

    int calls = 0;
    data.gatherMore = [&](StatsData& self) {
        ++calls;
        EXPECT_EQ(&self, &data);
        EXPECT_TRUE(self.local().count("custom:big")) << "local is refreshed before the hook";
        self.fileMore({{"calls:hid", 3}, {"old", 2}}, StatsData::recorderPrefix);
    };
    stats->inc("custom:big");
    data.refresh();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(data.local().at("custom:big"), 5'000'000'001ull);
    EXPECT_EQ(data.more(), (Counters{{"_recorder:calls:hid", 3}, {"_recorder:old", 2}}));
}

TEST_F(StatsDataTest, PaneListsRowsAndRefreshesOnlyWhileOnScreen) {
    StatsData data;
    data.setLocal({{"b", 2}, {"a", 4294967296ull}});
    data.setMore({{"b", 9}});
    StatsDataView view(data);
    using Shown = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(view.shownRows(), (Shown{{"a", "4294967296"}, {"b", "9"}}));
    EXPECT_EQ(view.refreshTimer(), nullptr);

    data.setMore({{"_x", 1}});
    EXPECT_EQ(view.shownRows(), (Shown{{"_x", "1"}, {"a", "4294967296"}, {"b", "2"}}));

    stats->add("custom:pane", 12);
    view.show();
    ASSERT_NE(view.refreshTimer(), nullptr);
    EXPECT_EQ(view.refreshTimer()->interval(), 2000);
    EXPECT_FALSE(view.refreshTimer()->isSingleShot());
    EXPECT_FALSE(data.local().count("custom:pane")) << "the first refresh waits for the timer";
    ASSERT_TRUE(testsupport::spinUntil([&] { return data.local().count("custom:pane") > 0; }));
    bool listed = false;
    for (const auto& [name, value] : view.shownRows()) listed |= name == "custom:pane" && value == "12";
    EXPECT_TRUE(listed);

    view.hide();
    EXPECT_EQ(view.refreshTimer(), nullptr);
}

}  // namespace

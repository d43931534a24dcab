// test-labels: threads
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/Date.h"
#include "common/ResourceUsage.h"
#include "common/Stats.h"

using namespace mnemix;
using Event = Stats::Event;

TEST(StatsEvent, NamesAndRawValuesInOrder) {
    const char* names[] = {"hid",
                           "notificationCenter",
                           "ax",
                           "location",
                           "screenShot",
                           "windowList",
                           "browserMessage",
                           "browserConnected",
                           "browserDisconnected",
                           "updatePublisherMsgSent",
                           "updatePublisherMsgDeliverd",
                           "browserWindowShot",
                           "browserWindowShotIdentical",
                           "callJS",
                           "updatePublisherMsgSentApp2Rec",
                           "updatePublisherMsgSentRec2App",
                           "focusData",
                           "sqlStatement"};
    const auto& all = Stats::allEvents();
    ASSERT_EQ(all.size(), std::size(names));
    for (int raw = 0; raw < 18; ++raw) {
        EXPECT_EQ(static_cast<int>(all[raw]), raw);
        EXPECT_STREQ(Stats::description(all[raw]), names[raw]);
        EXPECT_EQ(Stats::eventFromRaw(raw), all[raw]);
    }
    EXPECT_EQ(Stats::eventFromRaw(10), Event::updatePublisherMsgDeliverd);
    EXPECT_EQ(Stats::eventFromRaw(18), std::nullopt);
    EXPECT_EQ(Stats::eventFromRaw(-1), std::nullopt);
    EXPECT_EQ(Stats::counterName(Event::sqlStatement), "calls:sqlStatement");
}

TEST(Stats, CountersAddUpAndShowInTheSnapshot) {
    Stats stats;
    stats.inc(Event::hid);
    stats.inc(Event::hid);
    stats.add(Event::sqlStatement, 5);
    stats.inc("x");
    stats.count(Event::ax);
    stats.inc(Event::ax);
    stats.add("time:sqlElapsed", 12);
    const auto snapshot = stats.getCurrent();
    EXPECT_EQ(snapshot.at("calls:hid"), 2u);
    EXPECT_EQ(snapshot.at("calls:sqlStatement"), 5u);
    EXPECT_EQ(snapshot.at("calls:ax"), 2u);
    EXPECT_EQ(snapshot.at("x"), 1u);
    EXPECT_EQ(snapshot.at("time:sqlElapsed"), 12u);
    EXPECT_EQ(snapshot.count("calls:location"), 0u);
    // A snapshot leaves the counters as they were.
    EXPECT_EQ(stats.counter().size(), 5u);
}

TEST(Stats, SnapshotHoldsResourceUsageUptimeAndClocks) {
    Stats stats;
    const auto first = stats.getCurrent();
    for (auto& [key, field] : RusageInfo::table()) EXPECT_EQ(first.count(key), 1u) << key;
    for (const char* key : {"info:%cpu(*100)", "time:uptime", "time:clock", "time:CLOCK_MONOTONIC_RAW",
                            "time:CLOCK_UPTIME_RAW"})
        EXPECT_EQ(first.count(key), 1u) << key;
    EXPECT_EQ(first.size(), 15u);
    EXPECT_GT(first.at("size:resident_size"), 0u);
    EXPECT_GT(first.at("time:CLOCK_MONOTONIC_RAW"), 0u);
    EXPECT_LT(first.at("time:uptime"), 60u);
    const auto second = stats.getCurrent();
    EXPECT_GE(second.at("time:CLOCK_MONOTONIC_RAW"), first.at("time:CLOCK_MONOTONIC_RAW"));
    EXPECT_GE(second.at("time:CLOCK_UPTIME_RAW"), first.at("time:CLOCK_UPTIME_RAW"));
}

TEST(Stats, ResourceValueWinsInTheSnapshotButTheCounterKeepsItsOwn) {
    Stats stats;
    stats.add("time:user_time", std::numeric_limits<std::uint64_t>::max() - 1);
    const auto snapshot = stats.getCurrent();
    EXPECT_NE(snapshot.at("time:user_time"), std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(stats.counter().at("time:user_time"), std::numeric_limits<std::uint64_t>::max() - 1);
}

TEST(Stats, CpuShareCoversOnlyTheTimeSinceThePreviousSnapshot) {
    Stats stats;
    // Use at least 0.2 s of CPU so the small work between the two reads
    // below does not matter.
    volatile std::uint64_t sink = 0;
    while (RusageInfo::current()->cpuTotal() < 200'000'000ull)
        for (int i = 0; i < 1'000'000; ++i) sink = sink + i;
    const double cpuBefore = RusageInfo::current()->cpuTotal() / 1e9;
    // As if the previous snapshot had been taken at CPU time 0, twice that
    // long ago: half a core, 5000 hundredths of a percent, less what the
    // machine spends elsewhere until the snapshot reads its clocks.
    const double lastCall = Date::now().sinceReference - 2 * cpuBefore;
    stats.setLastCPU(0);
    stats.setLastCall(lastCall);
    const double wallBefore = Date::now().sinceReference;
    const auto first = stats.getCurrent();
    const double wallAfter = Date::now().sinceReference;
    const double cpuAfter = RusageInfo::current()->cpuTotal() / 1e9;
    // The snapshot read its CPU time and clock between these reads.
    const double lowest = cpuBefore / (wallAfter - lastCall) * 10'000;
    const double highest = cpuAfter / (wallBefore - lastCall) * 10'000;
    EXPECT_GE(first.at("info:%cpu(*100)") + 1.0, lowest);
    EXPECT_LE(first.at("info:%cpu(*100)"), highest);
    EXPECT_LE(first.at("info:%cpu(*100)"), 5150u);
    // The reference point moved to this snapshot, so the next one starts there.
    EXPECT_EQ(stats.lastCPU(), first.at("time:user_time") + first.at("time:system_time"));
    EXPECT_NEAR(stats.lastCall(), Date::now().sinceReference, 1.0);
}

TEST(Stats, CpuShareIsZeroWhenNoTimePassedOrTheReferenceIsAhead) {
    Stats stats;
    stats.setLastCall(Date::now().sinceReference + 100.0);  // the clock was set back
    EXPECT_EQ(stats.getCurrent().at("info:%cpu(*100)"), 0u);
    stats.setLastCPU(std::numeric_limits<std::uint64_t>::max());  // more CPU than now
    stats.setLastCall(Date::now().sinceReference - 1.0);
    EXPECT_EQ(stats.getCurrent().at("info:%cpu(*100)"), 0u);
}

TEST(Stats, CounterStopsAtTheLargestValue) {
    Stats stats;
    stats.add("big", std::numeric_limits<std::uint64_t>::max() - 1);
    stats.inc("big");
    stats.inc("big");
    stats.add("big", 100);
    EXPECT_EQ(stats.counter().at("big"), std::numeric_limits<std::uint64_t>::max());
}

TEST(Stats, CountsFromManyThreadsWhileSnapshotsAreTaken) {
    Stats stats;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&stats] {
            for (int i = 0; i < 5000; ++i) {
                stats.inc(Event::hid);
                stats.add("time:sqlElapsed", 2);
            }
        });
    threads.emplace_back([&stats] {
        for (int i = 0; i < 50; ++i) stats.getCurrent();
    });
    for (auto& t : threads) t.join();
    const auto snapshot = stats.getCurrent();
    EXPECT_EQ(snapshot.at("calls:hid"), 20000u);
    EXPECT_EQ(snapshot.at("time:sqlElapsed"), 40000u);
}

TEST(Stats, GlobalIsSharedAndReplaceable) {
    auto first = Stats::global();
    EXPECT_EQ(first, Stats::global());
    auto replacement = std::make_shared<Stats>();
    Stats::setGlobal(replacement);
    EXPECT_EQ(Stats::global(), replacement);
    Stats::setGlobal(first);
}

TEST(RusageInfo, DescriptionListsTheTenItemsInTableOrder) {
    RusageInfo info;
    info.ri_user_time = 1200;
    info.ri_system_time = 2;
    info.ri_resident_size = 3;
    info.ri_phys_footprint = 4;
    info.ri_diskio_bytesread = 5;
    info.ri_diskio_byteswritten = 6;
    info.ri_billed_system_time = 7;
    info.ri_serviced_system_time = 8;
    info.ri_instructions = 9;
    info.ri_cycles = 18446744073709551615ull;
    EXPECT_EQ(info.description(),
              "time:user_time:1200, time:system_time:2, size:resident_size:3, size:phys_footprint:4, "
              "size:diskio_bytesread:5, size:diskio_byteswritten:6, time:billed_system_time:7, "
              "time:serviced_system_time:8, count:instructions:9, count:ri_cycles:18446744073709551615");
    EXPECT_EQ(info.cpuTotal(), 1202u);
}

TEST(RusageInfo, CurrentReadsTheOwnProcess) {
    const auto before = RusageInfo::current();
    ASSERT_TRUE(before);
    // Burn some CPU so the times must move.
    volatile std::uint64_t sink = 0;
    for (std::uint64_t i = 0; i < 50'000'000; ++i) sink = sink + i;
    const auto after = RusageInfo::current();
    ASSERT_TRUE(after);
    EXPECT_GT(after->cpuTotal(), before->cpuTotal());
    EXPECT_GT(after->ri_resident_size, 0u);
    EXPECT_GT(after->ri_phys_footprint, 0u);
}

// test-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/Units.h"

using namespace mnemix;
using Unit = UnitValue::Unit;

TEST(Units, ParseUnitTable) {
    struct Case {
        const char* text;
        std::optional<UnitValue> expected;
    };
    const std::vector<Case> cases = {
        {"10 GB", UnitValue::bytes(10'000'000'000.0, Unit::gb)},
        {"10gb", UnitValue::bytes(10'000'000'000.0, Unit::gb)},
        {"10 Gb", UnitValue::bytes(10'000'000'000.0, Unit::gb)},
        {"10 g", UnitValue::bytes(10'000'000'000.0, Unit::gb)},
        {"1.5 k", UnitValue::bytes(1500, Unit::kb)},
        {"2KB", UnitValue::bytes(2000, Unit::kb)},
        {"3 mb", UnitValue::bytes(3'000'000, Unit::mb)},
        {"2 TB", UnitValue::bytes(2e12, Unit::tb)},
        {"size: 4 MB please", UnitValue::bytes(4'000'000, Unit::mb)},
        {"5 %", UnitValue::percent(5)},
        {"5%", UnitValue::percent(5)},
        {"12.5%", UnitValue::percent(12.5)},
        {"42", UnitValue::plain(42)},
        {"0.25", UnitValue::plain(0.25)},
        {"1,5 GB", std::nullopt},
        {"1.2.3 GB", std::nullopt},
        {"10 GiB", std::nullopt},
        {"10 PB", std::nullopt},
        {"ten GB", std::nullopt},
        {" 42 ", std::nullopt},
        {"42 ", std::nullopt},
        {" 42", std::nullopt},
        {"", std::nullopt},
        {"GB", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseUnit(c.text), c.expected) << "'" << c.text << "'";
}

TEST(Units, EqualityComparesCaseValueAndUnit) {
    EXPECT_NE(UnitValue::bytes(1000, Unit::kb), UnitValue::bytes(1000, Unit::mb));
    EXPECT_NE(UnitValue::percent(5), UnitValue::plain(5));
    EXPECT_EQ(UnitValue::plain(5).unit(), std::nullopt);
    EXPECT_EQ(UnitValue::bytes(5, Unit::tb).unit(), Unit::tb);
}

TEST(Units, ByteCountTexts) {
    struct Case {
        std::uint64_t bytes;
        CountStyle style;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0, CountStyle::file, "Zero KB"},
        {1, CountStyle::file, "1 byte"},
        {999, CountStyle::file, "999 bytes"},
        {1000, CountStyle::file, "1 KB"},
        {1000, CountStyle::memory, "1,000 bytes"},
        {1024, CountStyle::memory, "1 KB"},
        {1500, CountStyle::file, "2 KB"},
        {999'499, CountStyle::file, "999 KB"},
        {999'999, CountStyle::file, "1 MB"},
        {1'500'000, CountStyle::file, "1.5 MB"},
        {1'536 * 1024, CountStyle::memory, "1.5 MB"},
        {10'000'000'000, CountStyle::file, "10 GB"},
        {10'000'000'000, CountStyle::decimal, "10 GB"},
        {10'000'000'000, CountStyle::memory, "9.31 GB"},
        {10'000'000'000, CountStyle::binary, "9.31 GB"},
        {2'050'000'000, CountStyle::file, "2.05 GB"},
        {1'023 * 1024, CountStyle::memory, "1,023 KB"},
        {UINT64_MAX, CountStyle::file, "18.45 EB"},
        {UINT64_MAX, CountStyle::memory, "16 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(byteCountString(c.bytes, c.style), c.text) << c.bytes;

    EXPECT_EQ(byteCountString(std::int64_t{-5}, CountStyle::file),
              byteCountString(std::int64_t{0}, CountStyle::file));
    EXPECT_EQ(byteCountString(INT64_MIN, CountStyle::memory), "Zero KB");
    EXPECT_EQ(byteCountString(2048, CountStyle::memory), "2 KB");  // plain int literals pick a form
    EXPECT_EQ(byteCountString(2048u, CountStyle::file), "2 KB");
}

TEST(Units, ByteCountStylesDoNotLeakAcrossThreads) {
    std::atomic<int> wrong{0};
    const std::uint64_t count = 10'000'000'000;
    auto run = [&](CountStyle style, const char* expected) {
        for (int i = 0; i < 100'000; ++i)
            if (byteCountString(count, style) != expected) wrong.fetch_add(1);
    };
    std::thread memory(run, CountStyle::memory, "9.31 GB");
    std::thread file(run, CountStyle::file, "10 GB");
    memory.join();
    file.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Units, NumberTexts) {
    EXPECT_EQ(numberString(42), "42");
    EXPECT_EQ(numberString(1234567.891, "en_US"), "1,234,567.891");
    EXPECT_EQ(numberString(1234567.8916, "en_US"), "1,234,567.892");
    EXPECT_EQ(numberString(1234.5, "de_DE"), "1.234,5");
    EXPECT_TRUE(numberString(UINT64_MAX).has_value());
    EXPECT_TRUE(numberString(0.5f).has_value());
}

TEST(Units, DurationOfADateRange) {
    EXPECT_EQ(duration(Date{100}, Date{190.5}), 90.5);
    EXPECT_EQ(duration(Date{100}, Date{100}), 0);
    struct Range {
        Date lowerBound, upperBound;
    };
    EXPECT_EQ(duration(Range{Date{-10}, Date{50}}), 60);
}

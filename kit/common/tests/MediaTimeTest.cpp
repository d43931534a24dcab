#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "DatePrint.h"
#include "common/DateFormatting.h"
#include "common/MediaTime.h"

using namespace mnemix;

namespace {

Date at1970(int64_t seconds, int32_t micros = 0) {
    return ExactDate{seconds, micros}.date();
}

}  // namespace

// ---- Frame time ------------------------------------------------------------

TEST(FrameTime, ParseRoundsHalfAwayFromZeroAndPtsTruncates) {
    struct Case {
        const char* text;
        std::optional<int64_t> ticks;
    } cases[] = {
        {"1970.01.01-00.00.01.0000", 600},
        {"1970.01.01-00.00.00.0010", 1},   // 0.6 ticks
        {"1970.01.01-00.00.00.0025", 2},   // 1.5 ticks
        {"1969.12.31-23.59.59.9975", -2},  // -1.5 ticks
        {"1969.12.31-23.59.59.9990", -1},  // -0.6 ticks
        {"2020.05.26-10.11.12.5000", int64_t(1590487872) * 600 + 300},
        {"2020.13.01-00.00.00.0000", std::nullopt},
        {"not a time", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parsePts(c.text), c.ticks) << c.text;

    const Date tiny = at1970(0, 1000);
    EXPECT_EQ(pts(tiny), 0);
    EXPECT_EQ(parsePts(asSortableDate(tiny)), 1);
    EXPECT_EQ(pts(at1970(1)), 600);
    EXPECT_EQ(pts(at1970(-1, 999000)), 0);  // -0.6 ticks truncate toward zero
    EXPECT_EQ(pts(at1970(-1)), -600);
    EXPECT_EQ(pts(Date{std::nan("")}), 0);
}

TEST(FrameTime, TicksSurviveDatesAndSortableNames) {
    // Every tick of two present-day seconds: date, pts and the folder name
    // all give the tick back.
    const int64_t base = int64_t(1590487872) * 600;
    for (int64_t n = base; n < base + 1200; ++n) {
        const Date d = CMTime::make(n, 600).date();
        ASSERT_EQ(pts(d), n);
        ASSERT_EQ(cmTime(d).value, n);
        ASSERT_EQ(parsePts(asSortableDate(d)), n) << asSortableDate(d);
    }
}

// ---- CMTime ----------------------------------------------------------------

TEST(CMTime, SecondsAtTimescale600) {
    const CMTime one = CMTime::withSeconds(1.0);
    EXPECT_EQ(one.value, 600);
    EXPECT_EQ(one.timescale, 600);
    EXPECT_TRUE(one.isValid());
    EXPECT_EQ(one.date().timeIntervalSince1970(), 1.0);
    EXPECT_EQ(CMTime::withSeconds(0.0025).value, 2);  // 1.5 ticks
    EXPECT_EQ(CMTime::withSeconds(-0.0025).value, -2);
    EXPECT_FALSE(CMTime::withSeconds(std::nan("")).isValid());
    EXPECT_EQ(CMTime::make(1590487872LL * 600 + 300, 600).asSortableDate(), "2020.05.26-10.11.12.5000");
    EXPECT_EQ(CMTime::make(1590487872LL * 600 + 300, 600).asDate(), "26.05.2020 10:11:12.5000");
    const double now = Date::now().timeIntervalSince1970();
    EXPECT_NEAR(CMTime::now().seconds(), now, 5.0);
    EXPECT_EQ(CMTime::now().timescale, 600);
}

TEST(CMTime, AsSecondsText) {
    struct Case {
        CMTime time;
        const char* text;
    } cases[] = {
        {CMTime::make(900, 600), "00:00:01.5000"},
        {CMTime::withSeconds(90061.5), "1d01:01:01.5000"},
        {CMTime::withSeconds(86400), "1d00:00:00.0000"},
        {CMTime::make(1000, 1000), "!00:00:01.00001000"},
        {CMTime::make(-600, 600), "23:59:59.0000"},
        {CMTime::make(1, 600), "00:00:00.0016"},
        {CMTime::invalid(), "invalid"},
        {CMTime::indefinite(), "indefinite"},
        {CMTime::positiveInfinity(), "+infinity"},
        {CMTime::make(5, 0), "invalid"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.time.asSeconds(), c.text) << c.time.value << "/" << c.time.timescale;
}

TEST(CMTime, CodedAsValueAndTimescale) {
    CMTime unflagged{1590487872LL * 600, 600, 0, 7};
    const nlohmann::json j = unflagged;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"value": 954292723200, "timescale": 600})"));
    const CMTime back = j.get<CMTime>();
    EXPECT_EQ(back.value, unflagged.value);
    EXPECT_EQ(back.timescale, 600);
    EXPECT_TRUE(back.isValid());
    EXPECT_EQ(back.epoch, 0);

    EXPECT_THROW(nlohmann::json::parse(R"({"value": 1})").get<CMTime>(), nlohmann::json::out_of_range);
    EXPECT_THROW(nlohmann::json::parse(R"({"value": "1", "timescale": 600})").get<CMTime>(),
                 nlohmann::json::type_error);
    EXPECT_THROW(nlohmann::json::parse(R"({"value": 1.5, "timescale": 600})").get<CMTime>(),
                 nlohmann::json::type_error);
    EXPECT_THROW(nlohmann::json::parse(R"({"value": 1, "timescale": 4294967296})").get<CMTime>(),
                 nlohmann::json::out_of_range);
}

TEST(CMTime, EqualTimesHashAlike) {
    const std::hash<CMTime> hash;
    EXPECT_EQ(CMTime::make(1, 600), CMTime::make(2, 1200));
    EXPECT_EQ(hash(CMTime::make(1, 600)), hash(CMTime::make(2, 1200)));
    EXPECT_EQ(hash(CMTime::make(0, 600)), hash(CMTime::make(0, 1)));
    EXPECT_EQ(hash(CMTime::withSeconds(-0.0)), hash(CMTime::withSeconds(0.0)));
    EXPECT_NE(CMTime::make(1, 600), CMTime::make(1, 601));
    EXPECT_EQ(CMTime::invalid(), CMTime{});
    EXPECT_TRUE(CMTime::make(1, 600) < CMTime::make(1, 599));
    EXPECT_TRUE(CMTime::make(INT64_MAX, 1) < CMTime::positiveInfinity());
    std::unordered_set<CMTime> set{CMTime::make(600, 600), CMTime::make(1, 1), CMTime::make(1000, 1000)};
    EXPECT_EQ(set.size(), 1u);
}

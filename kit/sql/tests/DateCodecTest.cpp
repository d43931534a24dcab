#include <gtest/gtest.h>

#include <cmath>

#include "sql/DatabaseValue.h"
#include "sql/DateCodec.h"

using namespace mnemix;
using namespace mnemix::sql;

namespace {

Date utc(double since1970) {
    return Date::fromTimeIntervalSince1970(since1970);
}

}  // namespace

TEST(DateCodec, FormatsUtcTextCutToTheMillisecond) {
    struct Case {
        double since1970;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00:00.000"},
        {978307200, "2001-01-01 00:00:00.000"},
        {1700000000.123, "2023-11-14 22:13:20.123"},
        {1700000000.9999, "2023-11-14 22:13:20.999"},  // cut, not rounded to the next second
        {951782400, "2000-02-29 00:00:00.000"},        // leap day
        {-0.5, "1969-12-31 23:59:59.500"},
        {4102444799.001, "2099-12-31 23:59:59.001"},
    };
    for (const auto& c : cases) EXPECT_EQ(databaseDateString(utc(c.since1970)), c.text) << c.since1970;
}

TEST(DateCodec, ParsesTheTextFormsSQLiteUses) {
    struct Case {
        const char* text;
        std::optional<double> since1970;
    };
    const Case cases[] = {
        {"2023-11-14 22:13:20.123", 1700000000.123},
        {"2023-11-14 22:13:20", 1700000000},  // CURRENT_TIMESTAMP
        {"2023-11-14 22:13", 1699999980},
        {"2023-11-14", 1699920000},
        {"2023-11-14T22:13:20.5", 1700000000.5},
        {"2023-11-14T22:13:20Z", 1700000000},
        {"2023-11-14T23:13:20+01:00", 1700000000},
        {"2023-11-14 21:13:20.250-01:00", 1700000000.25},
        {"2023-11-14 22:13:20.123456789", 1700000000.123456789},
        {"2000-02-29 00:00:00", 951782400},
        {"1999-02-29 00:00:00", std::nullopt},  // no such day
        {"2023-13-01", std::nullopt},
        {"2023-11-14 24:00:00", std::nullopt},
        {"2023-11-14 22:13:20.", std::nullopt},
        {"2023-11-14 22:13:20 ", std::nullopt},
        {"23-11-14", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = dateFromDatabaseString(c.text);
        ASSERT_EQ(d.has_value(), c.since1970.has_value()) << c.text;
        if (d) {
            EXPECT_NEAR(d->timeIntervalSince1970(), *c.since1970, 1e-6) << c.text;
        }
    }
}

TEST(DateCodec, MillisecondTextsSurviveARoundTrip) {
    // Every millisecond of a second, far from 1970 where doubles are coarse.
    for (int ms = 0; ms < 1000; ++ms) {
        char text[40];
        std::snprintf(text, sizeof text, "2031-07-09 13:45:59.%03d", ms);
        auto d = dateFromDatabaseString(text);
        ASSERT_TRUE(d);
        EXPECT_EQ(databaseDateString(*d), text);
    }
}

TEST(DateCodec, DatabaseValuesReadNumbersAsSecondsSince1970) {
    EXPECT_EQ(DatabaseValue(utc(1700000000.123)).asText() ? *DatabaseValue(utc(1700000000.123)).asText() : "",
              "2023-11-14 22:13:20.123");
    EXPECT_EQ(DatabaseValue::integer(1700000000).as<Date>(), utc(1700000000));
    EXPECT_EQ(DatabaseValue::real(1700000000.5).as<Date>(), utc(1700000000.5));
    EXPECT_FALSE(DatabaseValue::text("not a date").as<Date>());
}

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <cmath>

#include "db/RecorderStatistics.h"

namespace mnemix {
namespace {

RecorderStatistics busy() {
    RecorderStatistics s;
    s.cpuPerHour = 42;
    s.frameCount = 0;
    s.lastLocation = RecorderStatistics::Location{52.52, 13.405};
    s.systemEventStatistics = {{"b", 2}, {"B", 1}, {"a", 3}};
    s.globalEventStatistics = {{"keyUp", 12}, {"\u00c4nderung", 1}, {"zoom", 4}};
    s.eventStatistics = {{"AXFocusedWindowChanged", 7}};
    s.sessionUptime = 93784.75;  // 1 d 2 h 3 min 4.75 s
    s.interval = 2;
    s.outputPath = "/home/ana/Recordings";
    return s;
}

TEST(RecorderStatisticsText, FreshObject) {
    EXPECT_EQ(RecorderStatistics().asText(),
              "\u2022 Capture Interval: 0.0s\n"
              "\u2022 Recorder Uptime: 0s\n"
              "\n"
              "SYSTEM NOTIFICATIONS:\n"
              "\n"
              "GLOBAL EVENTS:\n"
              "\n"
              "ACCESSIBILITY EVENTS:");
}

TEST(RecorderStatisticsText, FullReportSortsEntriesByScalar) {
    EXPECT_EQ(busy().asText(),
              "\u2022 Capture Interval: 2.0s\n"
              "\u2022 Recorder Uptime: 1d 2h 3m 4s\n"
              "\u2022 0 frames captured\n"
              "\u2022 42 cpu seconds per hour\n"
              "\u2022 GPS: 52.52, 13.405\n"
              "\n"
              "SYSTEM NOTIFICATIONS:\n"
              " \u2013 B: 1\n"
              " \u2013 a: 3\n"
              " \u2013 b: 2\n"
              "\n"
              "GLOBAL EVENTS:\n"
              " \u2013 keyUp: 12\n"
              " \u2013 zoom: 4\n"
              " \u2013 \u00c4nderung: 1\n"
              "\n"
              "ACCESSIBILITY EVENTS:\n"
              " \u2013 AXFocusedWindowChanged: 7");
}

TEST(RecorderStatisticsText, UnformattableUptimeIsAQuestionMark) {
    RecorderStatistics s;
    s.sessionUptime = -1;
    EXPECT_NE(s.asText().find("\u2022 Recorder Uptime: ?\n"), std::string::npos);
    s.sessionUptime = NAN;
    EXPECT_NE(s.asText().find("\u2022 Recorder Uptime: ?\n"), std::string::npos);
    EXPECT_EQ(RecorderStatistics::formatInterval(3605), "1h 5s");
    EXPECT_EQ(RecorderStatistics::formatInterval(59.9), "59s");
}

TEST(RecorderStatisticsText, DoublesPrintShortestWithAFraction) {
    struct Case {
        double value;
        const char* text;
    };
    for (const auto& c : std::vector<Case>{{2, "2.0"},
                                           {0, "0.0"},
                                           {0.1, "0.1"},
                                           {-1.5, "-1.5"},
                                           {1.0 / 3, "0.3333333333333333"},
                                           {1e15, "1000000000000000.0"},
                                           {1e16, "1e+16"},
                                           {0.0001, "0.0001"},
                                           {0.00001, "1e-05"},
                                           {INFINITY, "inf"}}) {
        EXPECT_EQ(doubleDescription(c.value), c.text);
    }
}

TEST(RecorderStatisticsCoding, RoundTripsThroughCbor) {
    for (const auto& original : {RecorderStatistics(), busy()}) {
        const auto back = RecorderStatistics::fromData(original.asData());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, original);
        EXPECT_EQ(back->asText(), original.asText());
    }
}

TEST(RecorderStatisticsCoding, NoneValuesAreLeftOutAndStayNone) {
    const QCborMap fresh = RecorderStatistics().encode();
    for (const char* key : {"cpuPerHour", "frameCount", "lastLocation", "outputPath"})
        EXPECT_FALSE(fresh.contains(QString::fromLatin1(key))) << key;
    for (const char* key :
         {"systemEventStatistics", "globalEventStatistics", "eventStatistics", "sessionUptime", "interval"})
        EXPECT_TRUE(fresh.contains(QString::fromLatin1(key))) << key;

    const QCborMap full = busy().encode();
    EXPECT_TRUE(full.value(QStringLiteral("frameCount")).isInteger());
    EXPECT_EQ(full.value(QStringLiteral("frameCount")).toInteger(), 0);
    EXPECT_TRUE(full.value(QStringLiteral("sessionUptime")).isDouble());
}

TEST(RecorderStatisticsCoding, WrongTypesReadAsMissing) {
    QCborMap map = busy().encode();
    QCborMap counts;
    counts.insert(QStringLiteral("ok"), 1);
    counts.insert(QStringLiteral("half"), 1.5);
    map.insert(QStringLiteral("systemEventStatistics"), counts);
    QCborMap numericKey;
    numericKey.insert(7, 1);
    map.insert(QStringLiteral("eventStatistics"), numericKey);
    map.insert(QStringLiteral("globalEventStatistics"), QCborArray{1, 2});

    auto back = RecorderStatistics::decode(map);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->systemEventStatistics.empty());
    EXPECT_TRUE(back->eventStatistics.empty());
    EXPECT_TRUE(back->globalEventStatistics.empty());
    RecorderStatistics rest = busy();
    rest.systemEventStatistics.clear();
    rest.globalEventStatistics.clear();
    rest.eventStatistics.clear();
    EXPECT_EQ(*back, rest) << "the other values are intact";

    map = busy().encode();
    map.insert(QStringLiteral("frameCount"), QStringLiteral("12"));
    map.insert(QStringLiteral("cpuPerHour"), 3.5);
    map.insert(QStringLiteral("interval"), QStringLiteral("2"));
    map.insert(QStringLiteral("outputPath"), 17);
    map.insert(QStringLiteral("lastLocation"), QCborArray{1.0, 2.0});
    back = RecorderStatistics::decode(map);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->frameCount, std::nullopt);
    EXPECT_EQ(back->cpuPerHour, std::nullopt);
    EXPECT_EQ(back->interval, 0);
    EXPECT_EQ(back->outputPath, std::nullopt);
    EXPECT_EQ(back->lastLocation, std::nullopt);
    EXPECT_EQ(back->sessionUptime, 93784.75);

    EXPECT_FALSE(RecorderStatistics::decode(QCborArray{}).has_value());
    EXPECT_FALSE(RecorderStatistics::fromData(Data{0xff, 0x00}).has_value());
    EXPECT_FALSE(RecorderStatistics::fromData(Data{}).has_value());
}

}  // namespace
}  // namespace mnemix

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "common/Failure.h"

using namespace mnemix;

namespace {

std::vector<platform::LogRecord> breakpoints(const testsupport::LogCapture& capture) {
    std::vector<platform::LogRecord> found;
    for (auto& r : capture.records())
        if (r.message.rfind("breakpoint: ", 0) == 0) found.push_back(r);
    return found;
}

}  // namespace

TEST(BreakPoint, LogsMessageAndLocationAtErrorLevelAndReturns) {
    testsupport::LogCapture capture;
    breakPoint("disk full", "Store", 3);
    const auto lines = breakpoints(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "breakpoint: disk full in 'Store:3'");
    EXPECT_EQ(lines[0].type, QtCriticalMsg);
}

TEST(BreakPoint, ErrorFormUsesTheDescriptionOrNil) {
    const TextError error("no such storage");
    struct Case {
        const std::exception* error;
        std::string expected;
    } cases[] = {
        {nullptr, "breakpoint: nil in 'Sync.cpp:12'"},
        {&error, "breakpoint: no such storage in 'Sync.cpp:12'"},
    };
    for (auto& c : cases) {
        testsupport::LogCapture capture;
        breakPoint(c.error, "Sync.cpp", 12);
        const auto lines = breakpoints(capture);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, c.expected);
    }
}

TEST(BreakPoint, DefaultsToTheCallersFileAndLine) {
    testsupport::LogCapture capture;
    const int line = __LINE__ + 1;
    breakPoint("here");
    const auto lines = breakpoints(capture);
    ASSERT_EQ(lines.size(), 1u);
    const std::string suffix = "FailureTest.cpp:" + std::to_string(line) + "'";
    EXPECT_EQ(lines[0].message.rfind("breakpoint: here in '", 0), 0u) << lines[0].message;
    EXPECT_TRUE(lines[0].message.ends_with(suffix)) << lines[0].message;
}

TEST(ShouldNeverHappen, FalseConditionReturnsFalseLogsNothingAndNeverBuildsTheMessage) {
    testsupport::LogCapture capture;
    int built = 0;
    EXPECT_FALSE(shouldNeverHappen(false, [&] {
        ++built;
        return std::string("unused");
    }));
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(breakpoints(capture).empty());
}

TEST(ShouldNeverHappen, TrueConditionLogsWithTwoBlanksBeforeInAndReturnsTrue) {
    testsupport::LogCapture capture;
    int built = 0;
    EXPECT_TRUE(shouldNeverHappen(
        true,
        [&] {
            ++built;
            return std::string("frame lost");
        },
        "Recorder", 9));
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(shouldNeverHappen(true, "plain text", "Recorder", 10));
    const auto lines = breakpoints(capture);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "breakpoint: !!! shouldNeverHappen frame lost  in 'Recorder:9'");
    EXPECT_EQ(lines[1].message, "breakpoint: !!! shouldNeverHappen plain text  in 'Recorder:10'");
}

TEST(TextError, DescriptionIsTheTextItself) {
    try {
        throw TextError("create(/x) failed");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "create(/x) failed");
    }
}

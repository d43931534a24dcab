#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "LogCapture.h"
#include "common/Measure.h"

using namespace mnemix;

TEST(Measure, TextShowsMillisecondsWithThreeDecimals) {
    EXPECT_EQ(Measure::text("load", "chunk 7", 0.0123), "load:chunk 7 took: 12.300ms");
    EXPECT_EQ(Measure::text("s", "", 0.0), "s: took: 0.000ms");
    EXPECT_EQ(Measure::text("s", "d", 1.5), "s:d took: 1500.000ms");
}

TEST(Measure, SyncReturnsTheValueAndPassesExceptionsOn) {
    EXPECT_EQ(Measure::sync("sec", "detail", [] { return 42; }), 42);
    int ran = 0;
    Measure::sync("sec", "void", [&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_THROW(Measure::sync("sec", "throws", []() -> int { throw std::logic_error("x"); }),
                 std::logic_error);
}

// The switches are read once per process, so each case runs in a fresh
// child process with its own environment.
namespace {

struct SwitchCase {
    const char* variable;
    const char* value;  // nullptr: unset
    bool reports;
};

// The child exits with the number of measurements it reported, or 100 when
// one of them was not in the expected form.
[[noreturn]] void measureInChild(const SwitchCase& c, const std::function<void()>& work) {
    ::unsetenv("logMeasure");
    ::unsetenv("osLogMeasure");
    if (c.value) ::setenv(c.variable, c.value, 1);
    testsupport::LogCapture capture;
    testing::internal::CaptureStdout();
    work();
    const std::string out = testing::internal::GetCapturedStdout();
    std::string logged;
    for (auto& r : capture.records())
        if (r.category == "MnemixKit.Measurements" && r.type == QtInfoMsg) logged += r.message + "\n";
    static const std::regex form(R"(Measure: sec:d took: \d+\.\d{3}ms)");
    int count = 0;
    std::istringstream lines(out + logged);
    for (std::string line; std::getline(lines, line); ++count)
        if (!std::regex_match(line, form)) std::_Exit(100);
    std::_Exit(count);
}

}  // namespace

class MeasureSwitches : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MeasureSwitches, OnlyTheExactValueTrueReports) {
    const SwitchCase cases[] = {
        {"logMeasure", nullptr, false}, {"logMeasure", "", false},       {"logMeasure", "TRUE", false},
        {"logMeasure", "True", false},  {"logMeasure", "true ", false},  {"logMeasure", "1", false},
        {"logMeasure", "true", true},   {"osLogMeasure", "TRUE", false}, {"osLogMeasure", "yes", false},
        {"osLogMeasure", "true", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "<unset>"));
        EXPECT_EXIT(measureInChild(c, [] { Measure::sync("sec", "d", [] { return 1; }); }),
                    testing::ExitedWithCode(c.reports ? 1 : 0), "");
    }
}

TEST_F(MeasureSwitches, AsyncReportsOncePerCompletionCall) {
    const SwitchCase on{"logMeasure", "true", true};
    // Never completed: the section stays open and nothing is reported.
    EXPECT_EXIT(measureInChild(on, [] { Measure::async("sec", "d", [](std::function<void()>) {}); }),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(measureInChild(on,
                               [] {
                                   Measure::async("sec", "d", [](std::function<void()> done) {
                                       done();
                                       done();
                                   });
                               }),
                testing::ExitedWithCode(2), "");
    // A throwing sync section reports nothing.
    EXPECT_EXIT(measureInChild(on,
                               [] {
                                   try {
                                       Measure::sync("sec", "d",
                                                     []() -> int { throw std::runtime_error("x"); });
                                   } catch (const std::runtime_error&) {
                                   }
                               }),
                testing::ExitedWithCode(0), "");
}

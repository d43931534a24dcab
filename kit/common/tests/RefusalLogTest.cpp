// test-labels:
#include <gtest/gtest.h>

#include "common/RefusalLog.h"

using mnemix::RefusalLog;
using namespace std::chrono_literals;

// One line for a peer's first refusal, then at most one a minute carrying
// the refusals since; each peer keeps its own minute.
TEST(RefusalLog, OneLineAPeerAndMinuteWithTheCount) {
    RefusalLog log;
    const auto t0 = RefusalLog::Clock::time_point{} + 1h;
    struct Step {
        const char* peer;
        RefusalLog::Clock::duration at;
        std::optional<std::uint64_t> line;
    };
    const Step steps[] = {
        {"65534", 0s, 1},    {"65534", 1s, std::nullopt}, {"65534", 59s, std::nullopt},
        {"1000", 30s, 1},    {"65534", 60s, 3},           {"65534", 61s, std::nullopt},
        {"unknown", 61s, 1}, {"1000", 89s, std::nullopt}, {"1000", 90s, 2},
        {"65534", 300s, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.peer) + " at " + std::to_string(step.at / 1s) + " s");
        EXPECT_EQ(log.refused(step.peer, t0 + step.at), step.line);
    }
    EXPECT_EQ(mnemix::refusalCountSuffix(1), "");
    EXPECT_EQ(mnemix::refusalCountSuffix(3), " (3 refused since the last line)");
}

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <thread>

#include "EventLoop.h"

using namespace std::chrono_literals;

namespace {

// A wait asks its condition about once per `every`, not as fast as the loop
// turns (a condition that starts a process would take the cores from what
// it waits on), and handles the events between.
TEST(SpinUntil, AsksItsConditionAboutOncePerIntervalAndHandlesEventsBetween) {
    struct Case {
        std::chrono::milliseconds every;
        int most;
    };
    for (const Case c : {Case{5ms, 70}, Case{50ms, 8}}) {
        SCOPED_TRACE(c.every.count());
        int asked = 0;
        bool fired = false;
        QTimer::singleShot(100, [&] { fired = true; });
        const auto from = std::chrono::steady_clock::now();
        EXPECT_FALSE(testsupport::spinUntil([&] { return ++asked < 0; }, 300ms, c.every));
        EXPECT_GE(std::chrono::steady_clock::now() - from, 300ms);
        EXPECT_TRUE(fired) << "no event was handled while waiting";
        EXPECT_GE(asked, 2);
        EXPECT_LE(asked, c.most);
    }
}

// A thread without an event loop sleeps between its asks.
TEST(SpinUntil, AThreadWithoutAnEventLoopSleepsBetweenAsks) {
    int asked = 0;
    std::thread([&] { testsupport::spinUntil([&] { return ++asked < 0; }, 200ms, 20ms); }).join();
    EXPECT_GE(asked, 2);
    EXPECT_LE(asked, 12);
}

// A condition that comes true ends the wait at its next ask.
TEST(SpinUntil, EndsOnceTheConditionHolds) {
    bool done = false;
    QTimer::singleShot(50, [&] { done = true; });
    const auto from = std::chrono::steady_clock::now();
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, testsupport::hangGuard, 20ms));
    EXPECT_LT(std::chrono::steady_clock::now() - from, 10s);
}

}  // namespace

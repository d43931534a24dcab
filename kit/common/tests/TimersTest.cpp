// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <climits>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "ManualTimers.h"
#include "common/Debouncer.h"
#include "common/EventThrottler.h"
#include "common/MainThread.h"
#include "common/MainTimer.h"
#include "common/TracingTimer.h"

using namespace mnemix;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::ManualTimers;

// Runs the main event loop for `ms`, or until `done` holds.
using testsupport::spin;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// ---- Injected time: exact behaviour -------------------------------------------------

TEST(DebouncerManualTime, FiresOnceAQuietPeriodAfterTheLastCall) {
    struct Call {
        double at;
        std::optional<double> after;
    };
    struct Case {
        const char* name;
        double delay;
        std::vector<Call> calls;
        std::vector<double> fires;
    };
    std::vector<Case> cases;
    {
        Case burst{"ten calls 10 ms apart", 0.1, {}, {0.19}};
        for (int i = 0; i < 10; ++i) burst.calls.push_back({i * 0.01, std::nullopt});
        cases.push_back(burst);
    }
    cases.push_back(
        {"a long period then the default: the last one wins", 0.1, {{0, 2.0}, {0, std::nullopt}}, {0.1}});
    cases.push_back({"the default then a long period", 0.1, {{0, std::nullopt}, {0.05, 2.0}}, {2.05}});
    cases.push_back(
        {"calls further apart than the period", 0.1, {{0, std::nullopt}, {0.5, std::nullopt}}, {0.1, 0.6}});
    cases.push_back({"a zero period", 0.1, {{0, 0.0}}, {0.0}});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualTimers time;
        std::vector<double> fired;
        Debouncer debouncer(
            c.delay, [&] { fired.push_back(time.now); }, time.factory());
        for (const auto& call : c.calls) {
            time.advanceTo(call.at);
            debouncer.call(call.after);
        }
        time.advance(10);
        ASSERT_EQ(fired.size(), c.fires.size());
        for (size_t i = 0; i < fired.size(); ++i) EXPECT_NEAR(fired[i], c.fires[i], 1e-9);
    }
}

TEST(DebouncerManualTime, CallbackMayRearmItsOwnDebouncer) {
    ManualTimers time;
    int fired = 0;
    std::unique_ptr<Debouncer> debouncer;
    debouncer = std::make_unique<Debouncer>(
        0.1,
        [&] {
            if (++fired < 3) debouncer->call();
        },
        time.factory());
    debouncer->call();
    time.advance(5);
    EXPECT_EQ(fired, 3);
    EXPECT_NEAR(time.now, 5, 1e-9);
}

TEST(EventThrottlerManualTime, BurstGivesOneCallWithTheLastValue) {
    ManualTimers time;
    std::vector<std::pair<double, double>> calls;  // (time, value)
    EventThrottler throttler(time.factory());
    throttler.setHandler([&](double value) { calls.emplace_back(time.now, value); });

    // Every 0.2 s for 3 s, interval 0.5 s: nothing until 0.5 s after the last event.
    for (int i = 0; i <= 15; ++i) {
        time.advanceTo(i * 0.2);
        throttler.handleChange(0.5, i);
    }
    EXPECT_TRUE(calls.empty());
    time.advance(10);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NEAR(calls[0].first, 3.5, 1e-9);
    EXPECT_EQ(calls[0].second, 15);

    // `after` is the value, never the delay.
    calls.clear();
    time.now = 0;
    throttler.handleChange(0.5, 100);
    time.advance(0.49);
    EXPECT_TRUE(calls.empty());
    time.advance(0.02);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, 100);
}

TEST(EventThrottlerManualTime, HandlerIsReadWhenTheDeliveryIsDue) {
    ManualTimers time;
    EventThrottler throttler(time.factory());
    EXPECT_FALSE(throttler.handler());

    // No handler: the delivery runs and does nothing.
    throttler.handleChange(0.5, 1);
    time.advance(1);

    // A handler set before the deadline receives the pending delivery.
    std::vector<double> values;
    throttler.handleChange(0.5, 2);
    time.advance(0.25);
    throttler.setHandler([&](double v) { values.push_back(v); });
    time.advance(1);
    EXPECT_EQ(values, std::vector<double>{2});

    // A handler cleared before the deadline swallows it.
    throttler.handleChange(0.5, 3);
    throttler.setHandler(nullptr);
    time.advance(1);
    EXPECT_EQ(values, std::vector<double>{2});
}

TEST(EventThrottlerManualTime, HandlerMayReplaceItselfWhileRunning) {
    ManualTimers time;
    EventThrottler throttler(time.factory());
    std::vector<double> seen;
    throttler.setHandler([&](double v) {
        throttler.setHandler([&](double w) { seen.push_back(-w); });
        seen.push_back(v);
    });
    throttler.handleChange(0.1, 1);
    time.advance(1);
    throttler.handleChange(0.1, 2);
    time.advance(1);
    EXPECT_EQ(seen, (std::vector<double>{1, -2}));
}

TEST(TimerInterval, SecondsBecomeWholeMilliseconds) {
    struct Case {
        double seconds;
        int ms;
    };
    const Case cases[] = {{0.1, 100}, {2.0, 2000}, {0.0004, 1},     {0, 0},
                          {-1, 0},    {NAN, 0},    {1e12, INT_MAX}, {INFINITY, INT_MAX}};
    for (const auto& c : cases) EXPECT_EQ(timerIntervalMs(c.seconds), c.ms) << c.seconds;
}

// ---- The real event loop ----------------------------------------------------------

// Qt's own timers, which the manual clock stands in for above: they fire,
// once, and never before their period. The armings run with the event loop
// idle, so however busy the machine nothing can fire between two of them.
TEST(TimersEventLoop, BurstsDeliverOnceNoSoonerThanThePeriodAfterTheLastArming) {
    std::vector<Clock::time_point> debounced;
    std::vector<double> values;
    Clock::time_point throttledAt;
    Debouncer debouncer(0.1, [&] { debounced.push_back(Clock::now()); });
    EventThrottler throttler;
    throttler.setHandler([&](double v) {
        values.push_back(v);
        throttledAt = Clock::now();
    });
    // Ten armings 10 ms apart: a timer that kept the first deadline would go
    // off well before the period after the last one.
    Clock::time_point last;
    for (int i = 0; i < 10; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        last = Clock::now();
        debouncer.call();
        throttler.handleChange(0.1, i);
    }
    spin(testsupport::hangGuardMs, [&] { return !debounced.empty() && !values.empty(); });
    spin(300);
    ASSERT_EQ(debounced.size(), 1u);
    EXPECT_EQ(values, std::vector<double>{9});
    EXPECT_GE(std::chrono::duration<double>(debounced[0] - last).count(), 0.095);
    EXPECT_GE(std::chrono::duration<double>(throttledAt - last).count(), 0.095);
}

TEST(DebouncerEventLoop, LastCallsPeriodWins) {
    // A mark armed with the calls: the loop runs due timers in deadline
    // order, so at any speed the 0.1 s delivery comes before it and the 2 s
    // one would come after.
    bool markPassed = false;
    QTimer mark;
    mark.setSingleShot(true);
    mark.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mark, &QTimer::timeout, [&] { markPassed = true; });
    int fired = 0;
    bool firedBeforeMark = false;
    Debouncer debouncer(0.1, [&] {
        ++fired;
        firedBeforeMark = !markPassed;
    });
    const auto start = Clock::now();
    mark.start(1000);
    debouncer.call(2.0);
    debouncer.call(std::nullopt);
    spin(testsupport::hangGuardMs, [&] { return fired > 0; });
    ASSERT_EQ(fired, 1);
    EXPECT_TRUE(firedBeforeMark) << "delivered after the 1 s mark: the 2 s arming was kept";
    // The 2 s arming is gone: nothing more once it would have been due.
    spin(std::max(0, 2300 - static_cast<int>(secondsSince(start) * 1000)));
    EXPECT_EQ(fired, 1);
}

TEST(DebouncerEventLoop, FreedOwnersDropTheirPendingDelivery) {
    int fired = 0;
    auto debouncer = std::make_unique<Debouncer>(0.03, [&] { ++fired; });
    auto throttler = std::make_unique<EventThrottler>();
    throttler->setHandler([&](double) { ++fired; });
    debouncer->call();
    throttler->handleChange(0.03, 1);
    debouncer.reset();
    throttler.reset();
    spin(200);
    EXPECT_EQ(fired, 0);
}

TEST(DebouncerEventLoop, CallbackMayDestroyItsDebouncer) {
    int fired = 0;
    std::unique_ptr<Debouncer> debouncer;
    debouncer = std::make_unique<Debouncer>(0.01, [&] {
        ++fired;
        debouncer.reset();
    });
    debouncer->call();
    spin(testsupport::hangGuardMs, [&] { return fired > 0; });
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(debouncer);
    spin(50);
}

TEST(DebouncerEventLoop, CallsFromAWorkerThreadDeliverOnTheMainThread) {
    std::vector<bool> onMain;
    Debouncer debouncer(0.02, [&] { onMain.push_back(isMainThread()); });
    EventThrottler throttler;
    std::vector<double> values;
    throttler.setHandler([&](double v) {
        onMain.push_back(isMainThread());
        values.push_back(v);
    });
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            debouncer.call();
            throttler.handleChange(0.02, i);
        }
    });
    worker.join();
    spin(testsupport::hangGuardMs, [&] { return onMain.size() >= 2; });
    spin(100);
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
    EXPECT_EQ(values, std::vector<double>{4});
}

TEST(TracingTimer, UnscheduledTimerWaitsForStartAndPassesItself) {
    std::vector<QTimer*> firings;
    auto timer = TracingTimer::timer(0.01, false, [&](QTimer& t) { firings.push_back(&t); });
    EXPECT_FALSE(timer->isActive());
    spin(100);
    EXPECT_TRUE(firings.empty());
    timer->start();
    spin(testsupport::hangGuardMs, [&] { return !firings.empty(); });
    spin(60);
    EXPECT_EQ(firings, std::vector<QTimer*>{timer.get()});
}

TEST(TracingTimer, ScheduledRepeatingTimerFiresUntilStopped) {
    int fired = 0;
    auto timer = TracingTimer::scheduledTimer(0.01, true, [&](QTimer& t) {
        if (++fired == 3) t.stop();
    });
    EXPECT_TRUE(timer->isActive());
    spin(testsupport::hangGuardMs, [&] { return fired >= 3; });
    spin(100);
    EXPECT_EQ(fired, 3);

    int once = 0;
    auto single = TracingTimer::scheduledTimer(0.01, false, [&](QTimer&) { ++once; });
    spin(testsupport::hangGuardMs, [&] { return once > 0; });
    spin(60);
    EXPECT_EQ(once, 1);
}

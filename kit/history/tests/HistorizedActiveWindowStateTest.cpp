#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ActiveWindowFixture.h"
#include "LogCapture.h"
#include "common/CalendarRanges.h"
#include "history/HistorizedActiveWindowState.h"

using namespace mnemix;
using fixture::WindowRow;

namespace {

// The calendar reads the zone once, before the first test: every case
// here runs in Berlin, whose clocks go forward on 2021-03-28 (a 23-hour
// day) and back on 2021-10-31 (25 hours).
const bool berlin = [] {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}();

const Date kStateClock = utc(2022, 1, 1);

std::vector<std::int64_t> stateIds(const std::vector<ActiveWindow>& windows) {
    std::vector<std::int64_t> out;
    for (const auto& w : windows) out.push_back(w.id);
    return out;
}

class WindowStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(berlin);
        store.addApp(1, "org.example.mail", "Mail");
        store.addRun(1, 1);
    }

    WindowRow row(std::int64_t id, Date first, Date last) {
        return fixture::windowRow(id, 1, id + 100, first, last);
    }

    std::vector<std::int64_t> stateAt(Date at) {
        return stateIds(HistorizedActiveWindowState(store.pool).windowStateWithoutMeasurement(at));
    }

    fixture::AppDatabase store;
};

// Local midnight of 2021-03-28 is 2021-03-27 23:00 UTC; the day ends at
// 2021-03-28 22:00 UTC.
TEST_F(WindowStateTest, TheLocalCalendarDayAroundTheClockChange) {
    const Date midnight = utc(2021, 3, 27, 23);
    auto w = row(1, utc(2021, 3, 27, 8), utc(2021, 3, 27, 22, 59));  // open, last seen 23:59 the day before
    store.addWindow(w);
    w = row(2, utc(2021, 3, 27, 8), midnight);  // closed exactly at midnight
    w.state = 2;
    store.addWindow(w);
    w = row(3, utc(2021, 3, 26, 8), utc(2021, 3, 28, 12));  // open since the day before
    store.addWindow(w);
    w = row(4, utc(2021, 3, 28, 21, 59), utc(2021, 3, 28, 21, 59, 50));  // 23:59 local, still that day
    store.addWindow(w);

    testsupport::LogCapture log;
    EXPECT_EQ(stateAt(midnight), (std::vector<std::int64_t>{3, 2}));
    EXPECT_TRUE(log.contains("windowState load 27.03.2021 23:00:00.0000 28.03.2021 22:00:00.0000 3 entries"))
        << "23-hour day";
    EXPECT_EQ(stateAt(utc(2021, 3, 28, 21, 59, 30)), (std::vector<std::int64_t>{3, 4}));

    log.clear();
    (void)stateAt(utc(2021, 10, 31, 12));
    EXPECT_TRUE(log.contains("windowState load 30.10.2021 22:00:00.0000 31.10.2021 23:00:00.0000 0 entries"))
        << "25-hour day";
}

TEST_F(WindowStateTest, LifetimeOrderAndFirstSeenOrder) {
    const Date at = utc(2021, 3, 28, 10);
    auto w = row(1, utc(2021, 3, 28, 8), at);  // closed at the date
    w.state = 2;
    store.addWindow(w);
    w = row(2, utc(2021, 3, 28, 8), at.addingTimeInterval(-0.001));  // closed just before
    w.state = 1;
    store.addWindow(w);

    // Not in the window order at the date.
    history::WindowAttributes outside;
    outside.order.append(0, utc(2021, 3, 28, 8).timeIntervalSince1970(), kStateClock);
    outside.order.append(-1, utc(2021, 3, 28, 9).timeIntervalSince1970(), kStateClock);
    w = row(3, utc(2021, 3, 28, 7), utc(2021, 3, 28, 11));
    w.order = 0;
    w.historyBlob = outside.asData();
    store.addWindow(w);

    // No order information at all stays.
    w = row(4, utc(2021, 3, 28, 7, 30), utc(2021, 3, 28, 11));
    w.order = std::nullopt;
    store.addWindow(w);

    // B (id 6) first seen before A (id 5), A in front: first seen first.
    history::WindowAttributes front, back;
    front.order.append(0, utc(2021, 3, 28, 9).timeIntervalSince1970(), kStateClock);
    back.order.append(1, utc(2021, 3, 28, 9).timeIntervalSince1970(), kStateClock);
    w = row(5, utc(2021, 3, 28, 9), utc(2021, 3, 28, 11));
    w.historyBlob = front.asData();
    store.addWindow(w);
    w = row(6, utc(2021, 3, 28, 6), utc(2021, 3, 28, 11));
    w.historyBlob = back.asData();
    store.addWindow(w);

    const auto windows = HistorizedActiveWindowState(store.pool).windowStateWithoutMeasurement(at);
    EXPECT_EQ(stateIds(windows), (std::vector<std::int64_t>{6, 4, 1, 5}));
    EXPECT_EQ(windows[0].order, 1);
    EXPECT_FALSE(windows[1].order);
    EXPECT_EQ(windows[3].order, 0);
}

TEST_F(WindowStateTest, MeasuredFormCallsBackOnceBeforeReturning) {
    store.addWindow(row(1, utc(2021, 3, 28, 8), utc(2021, 3, 28, 11)));
    const HistorizedActiveWindowState state(store.pool);
    int calls = 0;
    state.windowState(utc(2021, 3, 28, 10), [&](HistorizedActiveWindowState::Result result) {
        ++calls;
        ASSERT_TRUE(std::holds_alternative<std::vector<ActiveWindow>>(result));
        EXPECT_EQ(stateIds(std::get<std::vector<ActiveWindow>>(result)), (std::vector<std::int64_t>{1}));
    });
    EXPECT_EQ(calls, 1);
}

TEST_F(WindowStateTest, AFailedReadIsReportedNotHidden) {
    store.execute("DROP VIEW ActiveWindows");
    const HistorizedActiveWindowState state(store.pool);
    EXPECT_THROW(state.windowStateWithoutMeasurement(utc(2021, 3, 28, 10)), std::exception);
    int calls = 0;
    state.windowState(utc(2021, 3, 28, 10), [&](HistorizedActiveWindowState::Result result) {
        ++calls;
        EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(result));
    });
    EXPECT_EQ(calls, 1);
}

}  // namespace

// test-labels: threads
// test-batch: alone
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <random>
#include <thread>

#include "HangGuard.h"
#include "WindowTableSupport.h"
#include "common/Failure.h"
#include "db/ApplicationWindowTable.h"
#include "db/ApplicationWindowViewModel.h"
#include "db/Window.h"
#include "sql/Row.h"

using namespace mnemix;
using windowtest::at;
using windowtest::inFullList;
using windowtest::window;

namespace {

using Row = ApplicationWindowTable::WindowRow;

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

class WaitTest : public windowtest::WindowTableFixture {
protected:
    struct Monitors : WindowRecordServices {
        const RunningApplications* runs = nullptr;
        std::shared_ptr<sql::DatabasePool> pool;
        std::optional<std::string> documentFor(std::uint32_t) const override { return std::nullopt; }
        std::optional<std::uint32_t> focusWindowID() const override { return std::nullopt; }
        std::optional<db::ApplicationRun> applicationRun(std::int32_t pid) const override {
            auto it = runs->find(pid);
            return it == runs->end() ? std::nullopt : std::optional<db::ApplicationRun>(it->second);
        }
        std::shared_ptr<sql::DatabasePool> appDatabase() const override { return pool; }
    };

    void SetUp() override {
        WindowTableFixture::SetUp();
        monitors.runs = &runs;
        monitors.pool = store.pool;
    }

    // A pass at `t` with these windows on screen.
    void insertAt(double t, const std::vector<std::uint32_t>& numbers) {
        std::vector<Window> windows;
        for (auto n : numbers) windows.push_back(window(n, QString("w"), QRectF(n, 0, 10, 10)));
        std::vector<Window> all;
        for (const auto& w : windows) all.push_back(inFullList(w));
        timer.advanceTo(t);
        pass(windows, all, t);
    }

    Monitors monitors;
};

// MARK: waits

TEST_F(WaitTest, KnownRowIsGivenAtOnceWithoutDeadline) {
    insertAt(0, {10});
    auto wait = table().waitForAppWindow(10);
    ASSERT_TRUE(wait.isFulfilled());
    EXPECT_EQ(*wait.value(), table().row(10));
    EXPECT_TRUE(timer.scheduled().empty());
    EXPECT_EQ(table().pendingWaitCount(), 0u);
}

TEST_F(WaitTest, RowInsertedAtTwoSecondsFulfils) {
    auto wait = table().waitForAppWindow(10);
    EXPECT_EQ(timer.scheduled(), (std::vector<double>{5.0}));
    timer.advanceTo(1.9);
    EXPECT_TRUE(wait.isPending());
    insertAt(2, {10});
    ASSERT_TRUE(wait.isFulfilled());
    EXPECT_EQ((*wait.value())->number, 10u);
    EXPECT_EQ(*wait.value(), table().row(10));
    timer.advanceTo(5);
    EXPECT_TRUE(wait.isFulfilled());
    EXPECT_EQ(table().pendingWaitCount(), 0u);
}

TEST_F(WaitTest, NothingInsertedRejectsAtFiveSecondsAndForgetsTheWait) {
    auto wait = table().waitForAppWindow(4711);
    timer.advanceTo(4.999);
    EXPECT_TRUE(wait.isPending());
    EXPECT_EQ(table().pendingWaitCount(), 1u);
    timer.advanceTo(5);
    ASSERT_TRUE(wait.isRejected());
    EXPECT_EQ(errorText(wait.error()), "timed out waiting for 4711");
    EXPECT_EQ(table().pendingWaitCount(), 0u);
    // A late row changes nothing.
    insertAt(6, {4711});
    EXPECT_TRUE(wait.isRejected());
}

TEST_F(WaitTest, SecondWaitReplacesTheFirst) {
    auto first = table().waitForAppWindow(10);
    timer.advanceTo(1);
    auto second = table().waitForAppWindow(10);
    EXPECT_EQ(table().pendingWaitCount(), 1u);
    insertAt(2, {10});
    EXPECT_TRUE(second.isFulfilled());
    EXPECT_TRUE(first.isPending());
    timer.advanceTo(5);
    ASSERT_TRUE(first.isRejected());
    EXPECT_EQ(errorText(first.error()), "timed out waiting for 10");
    timer.advanceTo(6);
    EXPECT_TRUE(second.isFulfilled());
}

TEST_F(WaitTest, TimedOutWaitDoesNotRemoveItsReplacement) {
    auto first = table().waitForAppWindow(10);
    timer.advanceTo(3);
    auto second = table().waitForAppWindow(10);
    timer.advanceTo(5);
    EXPECT_TRUE(first.isRejected());
    EXPECT_EQ(table().pendingWaitCount(), 1u);
    insertAt(6, {10});
    EXPECT_TRUE(second.isFulfilled());
}

TEST_F(WaitTest, RowsFromFindOrCreateAndStartUpDoNotEndAWait) {
    struct Case {
        const char* label;
        std::function<void()> registerRow;
    };
    const std::vector<Case> cases = {
        {"find-or-create",
         [&] {
             auto row = table().appWindow(window(10, QString("w"), QRectF(0, 0, 5, 5)), &monitors, at(1));
             EXPECT_EQ(row->number, 10u);
         }},
        {"start-up load",
         [&] {
             auto row = std::make_shared<ApplicationWindowDB>();
             row->id = 99;
             row->number = 10;
             table().takeBack(10, row);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        resetTable();
        timer.advanceTo(0);
        auto pending = table().waitForAppWindow(10);
        c.registerRow();
        EXPECT_TRUE(pending.isPending());
        auto later = table().waitForAppWindow(10);
        EXPECT_TRUE(later.isFulfilled());
        EXPECT_EQ(*later.value(), table().row(10));
        timer.advanceTo(5);
        EXPECT_TRUE(pending.isRejected());
        EXPECT_TRUE(center->posts().empty());
        store.execute("delete from ApplicationWindow");
    }
}

// MARK: find or create

TEST_F(WaitTest, FindOrCreateRegistersOneGroupedRowAndPublishesNothing) {
    // An ended row it continues.
    store.pool->write([&](sql::Database& db) {
        const auto e = window(7, QString("doc"), QRectF(0, 0, 5, 5));
        ApplicationWindowDB ended(e.windowInfoDict, 0, at(-50), 1);
        ended.refresh(e.windowInfoDict, 0, at(-50));
        ended.state = 2;
        ended.insert(db);
    });
    const auto w = window(10, QString("doc"), QRectF(0, 0, 5, 5));
    const Row row = table().appWindow(w, &monitors, at(1));
    EXPECT_EQ(row->groupId, 1);
    EXPECT_EQ(table().row(10), row);
    EXPECT_EQ(table().appWindow(w, &monitors, at(2)), row);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_TRUE(center->posts().empty());
    // The pass then takes it as a known window.
    insertAt(3, {10});
    EXPECT_EQ(center->log(), (std::vector<std::string>{"update 10 id2 order0 on"}));
}

TEST_F(WaitTest, FindOrCreateWithoutRunFails) {
    const auto w = window(10, QString("w"), QRectF(), true, 4242);
    try {
        table().appWindow(w, &monitors, at(0));
        FAIL();
    } catch (const TextError& e) {
        EXPECT_STREQ(e.what(), "Window.appWindow app 4242 not running");
    }
    EXPECT_TRUE(rows().empty());
    EXPECT_THROW(table().appWindow(window(10, QString("w"), QRectF()), nullptr, at(0)), TextError);
}

TEST_F(WaitTest, ConcurrentFindOrCreateMakesOneRowPerWindow) {
    std::vector<std::thread> threads;
    std::vector<Row> got(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&, i] { got[i] = table().appWindow(window(10, QString("w"), QRectF()), &monitors, at(0)); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(rows().size(), 1u);
    for (const auto& r : got) EXPECT_EQ(r, table().row(10));
}

// MARK: the process's table

TEST_F(WaitTest, StartUpLoadAndDebugListUseTheProcessTable) {
    // A row of this boot whose window is still there under its owner.
    store.pool->write([&](sql::Database& db) {
        const auto e = window(77, QString("kept"), QRectF(0, 0, 5, 5));
        ApplicationWindowDB row(e.windowInfoDict, 0, Date::now(), 1);
        row.refresh(e.windowInfoDict, 0, Date::now());
        row.insert(db);
        ApplicationWindowDB::markLostWindows(db, {e.windowInfoDict}, at(0), [](std::uint32_t n, Row w) {
            ApplicationWindowTable::shared().takeBack(n, std::move(w));
        });
    });
    ASSERT_NE(ApplicationWindowDB::cg2AppWindowMapping().count(77), 0u);
    EXPECT_TRUE(ApplicationWindowDB::waitForAppWindow(77).isFulfilled());

    auto& model = ApplicationWindowViewModel::shared();
    model.start();
    ASSERT_EQ(model.windows().size(), 1u);
    EXPECT_EQ(model.windows()[0].number(), 77u);
    EXPECT_EQ(model.windows()[0].name(), "kept");
    model.stop();
}

// MARK: title lookup

TEST(FindSysWindow, FirstCaseSensitiveTitleMatchOfTheFullList) {
    const std::vector<Window> all = {
        inFullList(window(1, std::nullopt, QRectF())),
        inFullList(window(2, QString("Mail - marker-7 - Browser"), QRectF()), false),
        inFullList(window(3, QString("marker-7 again"), QRectF())),
        inFullList(window(4, QString("MARKER-9"), QRectF())),
    };
    struct Case {
        const char* text;
        std::optional<std::uint32_t> found;
    };
    const std::vector<Case> cases = {
        {"marker-7", 2},  // off screen, and first of two
        {"again", 3},    {"marker-9", std::nullopt}, {"Mail", 2}, {"absent", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = findSysWindow(c.text, all);
        ASSERT_FALSE(p.isPending());
        if (c.found) {
            ASSERT_TRUE(p.isFulfilled());
            EXPECT_EQ(p.value()->number(), *c.found);
            continue;
        }
        ASSERT_TRUE(p.isRejected());
        try {
            std::rethrow_exception(p.error());
        } catch (const WindowFindError& e) {
            EXPECT_EQ(e.kind(), WindowFindError::Kind::waitForSysWindowNotFound);
            EXPECT_EQ(e.text(), c.text);
        }
    }
}

// MARK: the real timer

TEST(MainQueueDeadline, RunsOnTheMainThreadAfterTheDelay) {
    bool ran = false;
    bool onMain = false;
    QElapsedTimer clock;
    clock.start();
    std::thread([&] {
        ApplicationWindowTable::runOnMainAfter(0.05, [&] {
            ran = true;
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    }).join();
    while (!ran && clock.elapsed() < testsupport::hangGuardMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);
    EXPECT_GE(clock.elapsed(), 49);
}

// MARK: stress

TEST_F(WaitTest, WaitsAgainstInsertsFromOtherThreads) {
    constexpr std::uint32_t windows = 40;
    std::atomic<bool> done{false};
    std::mutex waitsMutex;
    std::vector<std::pair<std::uint32_t, Promise<Row>>> waits;

    std::thread writer([&] {
        std::vector<std::uint32_t> shown;
        for (std::uint32_t n = 1; n <= windows; ++n) {
            shown.push_back(n);
            std::vector<Window> list, all;
            for (auto s : shown) {
                list.push_back(window(s, QString("w"), QRectF(s, 0, 1, 1)));
                all.push_back(inFullList(list.back()));
            }
            pass(list, all, n);
        }
        done = true;
    });
    std::vector<std::thread> waiters;
    for (int t = 0; t < 4; ++t)
        waiters.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int i = 0; i < 400 && !done; ++i) {
                std::this_thread::yield();
                const std::uint32_t n = 1 + random() % windows;
                auto p = table().waitForAppWindow(n);
                std::lock_guard lock(waitsMutex);
                waits.emplace_back(n, p);
            }
        });
    std::thread deadlines([&] {
        for (double t = 0; !done; t += 0.5) timer.advanceTo(t);
    });
    std::thread readers([&] {
        while (!done) (void)table().liveWindowMessages();
    });
    writer.join();
    for (auto& w : waiters) w.join();
    deadlines.join();
    readers.join();
    timer.advanceTo(1e9);

    ASSERT_FALSE(waits.empty());
    for (const auto& [n, p] : waits) {
        ASSERT_FALSE(p.isPending());
        if (p.isFulfilled()) {
            EXPECT_EQ((*p.value())->number, n);
        }
    }
    EXPECT_EQ(table().pendingWaitCount(), 0u);
    EXPECT_EQ(table().mapping().size(), windows);
    // Every wait made after its window's row was in the table was fulfilled.
    const auto fresh = table().waitForAppWindow(windows);
    EXPECT_TRUE(fresh.isFulfilled());
}

}  // namespace

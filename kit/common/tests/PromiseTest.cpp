// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "common/Promise.h"

using namespace mnemix;

namespace {

std::string text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    }
}

TEST(Promise, SettlesOnceFirstOutcomeWins) {
    struct Case {
        const char* label;
        std::function<void(const Promise<int>&)> settle;
        bool fulfilled;
    };
    const std::vector<Case> cases = {
        {"fulfil then reject",
         [](auto& p) {
             EXPECT_TRUE(p.fulfill(1));
             EXPECT_FALSE(p.rejectWith(std::runtime_error("x")));
         },
         true},
        {"reject then fulfil",
         [](auto& p) {
             EXPECT_TRUE(p.rejectWith(std::runtime_error("x")));
             EXPECT_FALSE(p.fulfill(2));
         },
         false},
        {"fulfil twice",
         [](auto& p) {
             EXPECT_TRUE(p.fulfill(1));
             EXPECT_FALSE(p.fulfill(2));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Promise<int> p;
        const Promise<int> copy = p;  // shares the state
        EXPECT_TRUE(copy.isPending());
        std::vector<std::string> seen;
        copy.then(
            executors::immediate, [&](int v) { seen.push_back("value " + std::to_string(v)); },
            [&](std::exception_ptr e) { seen.push_back("error " + text(e)); });
        c.settle(p);
        EXPECT_EQ(copy.isFulfilled(), c.fulfilled);
        EXPECT_EQ(copy.isRejected(), !c.fulfilled);
        EXPECT_EQ(seen, (std::vector<std::string>{c.fulfilled ? "value 1" : "error x"}));
        EXPECT_TRUE(p == copy);
        EXPECT_FALSE(p == Promise<int>());
    }
}

TEST(Promise, SettledPromisesRunHandlersWhenAttached) {
    int got = 0;
    Promise<int>::fulfilled(7).then(executors::immediate, [&](int v) { got = v; });
    EXPECT_EQ(got, 7);
    std::string error;
    Promise<int>::rejectedWith(std::runtime_error("no"))
        .then(
            executors::immediate, [&](int) { FAIL(); }, [&](std::exception_ptr e) { error = text(e); });
    EXPECT_EQ(error, "no");
    EXPECT_THROW(Promise<int>::rejectedWith(std::runtime_error("no")).get(), std::runtime_error);
}

TEST(Promise, MainExecutorDeliversOnTheMainThread) {
    Promise<int> p;
    std::atomic<bool> ran{false};
    bool onMain = false;
    p.then(executors::main, [&](int) {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        ran = true;
    });
    std::thread([p] { p.fulfill(3); }).join();
    QElapsedTimer clock;
    clock.start();
    while (!ran && clock.elapsed() < testsupport::hangGuardMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);
}

TEST(Promise, RacingSettlersAndWaitersAgree) {
    for (int round = 0; round < 50; ++round) {
        Promise<int> p;
        std::atomic<int> settled{0}, handled{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                if (i % 2 ? p.fulfill(i) : p.rejectWith(std::runtime_error("r"))) ++settled;
            });
            threads.emplace_back([&] {
                p.then(
                    executors::immediate, [&](int) { ++handled; }, [&](std::exception_ptr) { ++handled; });
            });
        }
        EXPECT_TRUE(p.waitFor(testsupport::hangGuard));
        for (auto& t : threads) t.join();
        EXPECT_EQ(settled, 1);
        EXPECT_EQ(handled, 4);
    }
}

}  // namespace

// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "common/DispatchQueue.h"
#include "common/MainThread.h"

using namespace mnemix;

TEST(DispatchQueue, RunsTasksInSubmissionOrderAcrossSubmitters) {
    DispatchQueue queue("ai.t52.test.order");
    std::vector<int> seen;
    for (int i = 0; i < 1000; ++i) queue.async([&seen, i] { seen.push_back(i); });
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);

    std::atomic<int> count{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) queue.async([&] { count.fetch_add(1); });
        });
    for (auto& t : submitters) t.join();
    queue.sync([] {});
    EXPECT_EQ(count.load(), 2000);
}

TEST(DispatchQueue, SyncFromItsOwnThreadDoesNotDeadlockAndPassesExceptions) {
    DispatchQueue queue("ai.t52.test.reentrant");
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(DispatchQueue, DestructionDrainsSubmittedTasks) {
    std::atomic<int> ran{0};
    {
        DispatchQueue queue("ai.t52.test.drain");
        for (int i = 0; i < 100; ++i) queue.async([&] { ran.fetch_add(1); });
    }
    EXPECT_EQ(ran.load(), 100);
}

// An owner that lets go of its queue from one of the queue's own tasks: the
// worker must finish what was queued without touching the freed queue.
TEST(DispatchQueue, DestroyedByItsOwnTaskFinishesQueuedWork) {
    std::promise<void> gate;
    std::promise<void> finished;
    auto queue = std::make_unique<DispatchQueue>("test.selfDestroying");
    DispatchQueue* raw = queue.get();
    // Everything is queued before the first task lets the worker go on.
    raw->async([opened = gate.get_future().share()] { opened.wait(); });
    raw->async(
        [owned = std::make_shared<std::unique_ptr<DispatchQueue>>(std::move(queue))] { owned->reset(); });
    raw->async([&] { finished.set_value(); });
    gate.set_value();
    EXPECT_EQ(finished.get_future().wait_for(testsupport::hangGuard), std::future_status::ready);
}

TEST(MainThread, RunOnMainDeliversOnTheMainThreadFromAWorker) {
    EXPECT_TRUE(isMainThread());
    QEventLoop loop;
    bool onMain = false;
    std::thread worker([&] {
        EXPECT_FALSE(isMainThread());
        runOnMain([&] {
            onMain = isMainThread();
            loop.quit();
        });
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
    EXPECT_TRUE(onMain);
}

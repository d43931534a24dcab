// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "common/TaskInbox.h"

using namespace mnemix;

namespace {

using testsupport::spinUntil;

// A thread with an event loop whose start is seen by race detectors: Qt
// makes the loop's wake-up descriptor before run().
class LoopThread : public QThread {
public:
    void startAndWait() {
        auto running = ready_.get_future();
        start();
        running.wait();
    }

protected:
    void run() override {
        ready_.set_value();
        exec();
    }

private:
    std::promise<void> ready_;
};

// The inbox lives on a thread of its own.
struct InboxOnThread {
    InboxOnThread() : inbox(std::make_unique<TaskInbox>()) {
        inbox->moveToThread(&thread);
        thread.startAndWait();
    }
    ~InboxOnThread() {
        // The loop ends after the tasks pushed so far; the promise orders
        // their work before ours for race detectors too.
        std::promise<void> drained;
        inbox->push([&] {
            thread.quit();
            drained.set_value();
        });
        drained.get_future().wait();
        thread.wait();
        inbox.reset();
    }
    LoopThread thread;
    std::unique_ptr<TaskInbox> inbox;
};

}  // namespace

TEST(TaskInbox, RunsEveryTaskOnItsThreadInEachPushersOrder) {
    constexpr int pushers = 4, perPusher = 300;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(pushers);
    bool allOnInboxThread = true;
    {
        InboxOnThread owner;
        const QThread* inboxThread = &owner.thread;
        std::vector<std::thread> threads;
        for (int p = 0; p < pushers; ++p)
            threads.emplace_back([&, p] {
                for (int i = 0; i < perPusher; ++i)
                    // The thread by value: the inbox's end runs the last tasks after
                    // this block's locals are gone.
                    owner.inbox->push([&, p, i, inboxThread] {
                        std::lock_guard lock(mutex);
                        allOnInboxThread = allOnInboxThread && QThread::currentThread() == inboxThread;
                        seen[p].push_back(i);
                    });
            });
        for (auto& t : threads) t.join();
    }  // every task pushed before the end has run
    EXPECT_TRUE(allOnInboxThread);
    for (int p = 0; p < pushers; ++p) {
        ASSERT_EQ(seen[p].size(), std::size_t(perPusher)) << "pusher " << p;
        for (int i = 0; i < perPusher; ++i) ASSERT_EQ(seen[p][i], i) << "pusher " << p;
    }
}

TEST(TaskInbox, ATaskSpinningANestedLoopLetsTheNextOnesRun) {
    // On the main thread: a task waiting in a nested event loop for a later
    // one must not hold it back.
    TaskInbox inbox;
    std::vector<int> order;
    bool laterRan = false;
    inbox.push([&] {
        order.push_back(1);
        laterRan = spinUntil([&] { return order.size() >= 3; }, testsupport::hangGuard);
        order.push_back(4);
    });
    inbox.push([&] { order.push_back(2); });
    inbox.push([&] { order.push_back(3); });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 4; }));
    EXPECT_TRUE(laterRan);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(TaskInbox, TasksNeverRunAreDestroyedWithIt) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    bool ran = false;
    {
        TaskInbox inbox;  // on this thread, whose loop is not spun before it ends
        inbox.push([token, &ran] { ran = true; });
        token.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
    QCoreApplication::processEvents();  // its wake-up went with it
    EXPECT_FALSE(ran);
}

// test-labels: threads
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "browser/link/BrowserServer.h"

namespace {

using namespace mnemix;

// Records on which thread it was destroyed.
class Watched : public QObject {
public:
    Watched(QObject* parent, QThread** destroyedOn) : QObject(parent), destroyedOn_(destroyedOn) {}
    ~Watched() override { *destroyedOn_ = QThread::currentThread(); }

private:
    QThread** destroyedOn_;
};

TEST(ServerQueue, ShutdownRunsWhatWasPostedAndEndsTheRestOnTheQueue) {
    auto queue = std::make_unique<ServerQueue>("websocketServer");
    QThread* queueThread = nullptr;
    queue->sync([&] { queueThread = QThread::currentThread(); });
    ASSERT_NE(queueThread, QThread::currentThread());

    std::vector<int> ran;  // written on the queue only
    QThread* childDestroyedOn = nullptr;
    auto timerToken = std::make_shared<int>(0);
    std::weak_ptr<int> timerWatch = timerToken;
    bool timerFired = false;
    queue->post([&] { new Watched(queue->context(), &childDestroyedOn); });  // owned by the context
    EXPECT_TRUE(queue->postAfter(60, [&timerFired, timerToken] { timerFired = true; }));
    timerToken.reset();
    for (int i = 0; i < 200; ++i) queue->post([&ran, i] { ran.push_back(i); });

    queue->shutdown();
    // Everything posted before ran, in order; the object made there and the
    // pending timer's task ended there, before shutdown() returned.
    ASSERT_EQ(ran.size(), 200u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(ran[i], i);
    EXPECT_EQ(childDestroyedOn, queueThread);
    EXPECT_TRUE(timerWatch.expired());
    EXPECT_FALSE(timerFired);

    bool late = false;
    EXPECT_FALSE(queue->post([&] { late = true; }));
    queue->sync([&] { late = true; });  // returns at once
    queue->shutdown();                  // again: nothing left to do
    queue.reset();
    EXPECT_FALSE(late);
}

TEST(ServerQueue, SyncRunsOnTheQueueAndIsLetGoWhenTheQueueEndsFirst) {
    ServerQueue queue("websocketServer");
    // From several threads at once, each waits for its own task.
    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                bool ran = false;
                queue.sync([&] { ran = queue.isCurrent(); });
                if (ran) ++done;
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(done.load(), 200);

    // A queue whose loop ended before a waiting task ran: sync() returns
    // instead of waiting for ever, whether the task ran first or was dropped.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("passed on"); }), std::runtime_error);
    queue.post([] { QThread::currentThread()->quit(); });
    for (int i = 0; i < 20; ++i) queue.sync([] {});
    queue.shutdown();
    EXPECT_FALSE(queue.post([] {}));
}

}  // namespace

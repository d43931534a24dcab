// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "LogCapture.h"
#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "common/OpTask.h"
#include "common/OperationQueue.h"

using namespace mnemix;
using namespace std::chrono_literals;

namespace {

struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    OpLogger logger() {
        return [this](double start, double end, const std::string& text) {
            std::lock_guard lock(mutex);
            EXPECT_LE(start, end);
            lines.push_back(text);
        };
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

class Square : public OpTask<int, int> {
public:
    using OpTask::OpTask;
    int perform() override {
        updateInfo("n=" + std::to_string(input()));
        if (input() < 0) throw std::runtime_error("negative input");
        return input() * input();
    }
};

class BaseOnly : public OpTask<int, int> {
public:
    using OpTask::OpTask;
};

// Answers from another thread, as asynchronous work does.
class AsyncDouble : public OpTaskAsync<int, int> {
public:
    AsyncDouble(int input, Completion complete, DispatchQueue& worker)
        : OpTaskAsync(input, std::move(complete)), worker_(worker) {}
    void perform(Done done) override {
        worker_.async([this, done] {
            if (input() < 0)
                done(OpResult<int>::failure(std::make_exception_ptr(std::runtime_error("async failure"))));
            else
                done(OpResult<int>::success(input() * 2));
        });
    }

private:
    DispatchQueue& worker_;
};

// Spins the main event loop until the condition holds (or 5 s pass).
bool runMainUntil(const std::function<bool()>& condition) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition()) loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    poll.start(1);
    if (!condition()) loop.exec();
    return condition();
}

class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }
    ~ScopedEnv() { unsetenv(name_.c_str()); }

private:
    std::string name_;
};

}  // namespace

TEST(ObservableOperationQueue, CreateReadsQosAndMaxJobsFromTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<int> given;
        const char* maxJobs;  // null: unset
        const char* qos;
        int expectedMax;
        QualityOfService expectedQos;
    };
    const Case cases[] = {
        {"hls", std::nullopt, nullptr, nullptr, 1, QualityOfService::background},
        {"zip", std::nullopt, nullptr, "high", 1, QualityOfService::userInitiated},
        {"hls", std::nullopt, nullptr, "High", 1, QualityOfService::background},
        {"upload", 4, nullptr, "high ", 4, QualityOfService::background},
        {"upload", 4, "+3", nullptr, 3, QualityOfService::background},
        {"upload", 4, "-1", nullptr, -1, QualityOfService::background},
        {"upload", 4, "3x", nullptr, 4, QualityOfService::background},
        {"upload", 4, "", nullptr, 4, QualityOfService::background},
        {"upload", 4, " 3", nullptr, 4, QualityOfService::background},
        {"upload", 4, "+", nullptr, 4, QualityOfService::background},
        {"upload", 4, "99999999999", nullptr, 4, QualityOfService::background},
        {"remove", 8, "0", nullptr, 8, QualityOfService::background},
        {"remove", 8, "-2", nullptr, 8, QualityOfService::background},
        {"remove", 8, "12", nullptr, 12, QualityOfService::background},
        {"zip", std::nullopt, "2", nullptr, 2, QualityOfService::background},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " MAXJOBS=" + (c.maxJobs ? c.maxJobs : "<unset>") +
                     " QOS=" + (c.qos ? c.qos : "<unset>"));
        ScopedEnv jobs(std::string("MAXJOBS_") + c.name, c.maxJobs);
        ScopedEnv qos(std::string("QOS_") + c.name, c.qos);
        auto queue = ObservableOperationQueue::create(c.name, c.given);
        EXPECT_EQ(queue->name(), std::optional<std::string>(c.name));
        EXPECT_EQ(queue->maxConcurrentOperationCount(), c.expectedMax);
        EXPECT_EQ(queue->qualityOfService(), c.expectedQos);
    }
}

TEST(ObservableOperationQueue, RunsNoMoreThanItsMaximumAtOnce) {
    for (int limit : {1, 4}) {
        SCOPED_TRACE(limit);
        auto queue = ObservableOperationQueue::create("limit-test", limit);
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0, peak = 0;
        bool released = false;
        for (int i = 0; i < 12; ++i)
            queue->addOperation([&] {
                std::unique_lock lock(mutex);
                peak = std::max(peak, ++running);
                changed.notify_all();
                // Each holds its slot until the test has seen the queue full,
                // so the peak shows what the queue allows.
                changed.wait_for(lock, testsupport::hangGuard, [&] { return released; });
                --running;
            });
        {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, testsupport::hangGuard, [&] { return running >= limit; }));
        }
        // A queue that allowed more would start another meanwhile (its
        // operations wait, its threads are free): this bound only gives a
        // faulty queue the time to show, a right one passes whatever it is.
        std::this_thread::sleep_for(200ms);
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(peak, limit);
        EXPECT_EQ(queue->operationCount(), 0u);
    }
}

TEST(OpTask, SuccessAndFailureEachGiveOneCompletionAndOneLogLineBeforeFinishing) {
    auto queue = ObservableOperationQueue::create("task-test", 2);
    LogLines log;
    queue->setLogger(log.logger());

    struct Seen {
        int calls = 0;
        bool finishedAtCompletion = true;
        std::optional<int> value;
        std::string error;
    };
    std::mutex mutex;
    std::map<int, Seen> seen;
    // Each completion checks its own task's state through a weak pointer.
    std::vector<std::shared_ptr<Operation>> ops;
    for (int input : {3, -1}) {
        auto holder = std::make_shared<std::weak_ptr<Square>>();
        auto task = std::make_shared<Square>(input, [&, holder](const int& in, OpResult<int> result) {
            std::lock_guard lock(mutex);
            auto& s = seen[in];
            ++s.calls;
            if (auto t = holder->lock()) s.finishedAtCompletion = t->isFinished();
            if (result)
                s.value = result.value();
            else
                s.error = errorText(result.error());
        });
        *holder = task;
        ops.push_back(task);
    }
    queue->addOperations(ops, true);
    queue->waitUntilAllOperationsAreFinished();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[3].calls, 1);
    EXPECT_EQ(seen[3].value, 9);
    EXPECT_FALSE(seen[3].finishedAtCompletion);
    EXPECT_EQ(seen[-1].calls, 1);
    EXPECT_EQ(seen[-1].error, "negative input");
    EXPECT_FALSE(seen[-1].finishedAtCompletion);
    for (auto& op : ops) EXPECT_TRUE(op->isFinished());

    auto lines = log.get();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"ERROR Square negative input", "Square n=3"}));
}

TEST(OpTask, WithoutItsOwnWorkReportsNeedToSubclassAsFailure) {
    testsupport::LogCapture capture;
    auto queue = ObservableOperationQueue::create("subclass-test");
    LogLines log;
    queue->setLogger(log.logger());
    std::string error;
    auto task =
        std::make_shared<BaseOnly>(1, [&](const int&, OpResult<int> r) { error = errorText(r.error()); });
    queue->addOperation(task);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(error, "need to subclass");
    EXPECT_TRUE(capture.contains("!!! shouldNeverHappen need to subclass"));
    EXPECT_EQ(log.get(), std::vector<std::string>{"ERROR BaseOnly need to subclass"});
}

TEST(OpTask, DescriptionAndCancelledBeforeStart) {
    auto task = std::make_shared<Square>(5, nullptr);
    EXPECT_EQ(task->description(), "Square: 5  ");
    task->setInfo("i");
    task->setProgress("p");
    EXPECT_EQ(task->description(), "Square: 5 i p");

    auto queue = ObservableOperationQueue::create("cancel-test");
    queue->setSuspended(true);
    int completions = 0;
    auto cancelled = std::make_shared<Square>(2, [&](const int&, OpResult<int>) { ++completions; });
    queue->addOperation(cancelled);
    cancelled->cancel();
    queue->setSuspended(false);
    cancelled->waitUntilFinished();
    EXPECT_TRUE(cancelled->isFinished());
    EXPECT_EQ(completions, 0);
}

TEST(OpTaskAsync, CompletesOnceFromItsWorkAndThenFinishes) {
    DispatchQueue worker("ai.t52.test.asyncwork");
    auto queue = ObservableOperationQueue::create("async-test", 2);
    LogLines log;
    queue->setLogger(log.logger());
    std::mutex mutex;
    std::vector<std::string> results;
    std::vector<std::shared_ptr<Operation>> ops;
    for (int input : {4, -4}) {
        auto holder = std::make_shared<std::weak_ptr<AsyncDouble>>();
        auto task = std::make_shared<AsyncDouble>(
            input,
            [&, holder](const int&, OpResult<int> r) {
                auto t = holder->lock();
                std::lock_guard lock(mutex);
                results.push_back((r ? std::to_string(r.value()) : errorText(r.error())) +
                                  (t && t->state() == AsyncDouble::State::isExecuting ? " executing" : " ?"));
            },
            worker);
        *holder = task;
        ops.push_back(task);
    }
    auto group = std::make_shared<DispatchGroup>();
    queue->addOperations(ops, group);
    ASSERT_TRUE(group->waitFor(testsupport::hangGuard));
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"8 executing", "async failure executing"}));
    for (auto& op : ops) EXPECT_TRUE(op->isFinished());
    auto lines = log.get();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"AsyncDouble ", "ERROR AsyncDouble async failure"}));
}

TEST(OpTaskAsync, CancelledBeforeStartFinishesWithoutCompletionAndTheBarrierStillRuns) {
    DispatchQueue worker("ai.t52.test.asynccancel");
    auto queue = ObservableOperationQueue::create("async-cancel");
    queue->setSuspended(true);
    std::atomic<int> completions{0};
    auto task = std::make_shared<AsyncDouble>(
        1, [&](const int&, OpResult<int>) { ++completions; }, worker);
    auto group = std::make_shared<DispatchGroup>();
    queue->addOperations({task}, group);
    task->cancel();
    EXPECT_FALSE(group->waitFor(20ms));  // suspended: nothing ran yet
    queue->setSuspended(false);
    ASSERT_TRUE(group->waitFor(testsupport::hangGuard));
    EXPECT_EQ(task->state(), AsyncDouble::State::isFinished);
    EXPECT_EQ(completions.load(), 0);
}

TEST(ObservableOperationQueue, EmptyAddOperationsStillEntersAndLeavesTheGroup) {
    auto queue = ObservableOperationQueue::create("empty-group");
    auto group = std::make_shared<DispatchGroup>();
    queue->addOperations({}, group);
    EXPECT_TRUE(group->waitFor(testsupport::hangGuard));
}

TEST(OperationQueue, OrderFollowsPriorityBarriersAndDependencies) {
    auto queue = ObservableOperationQueue::create("order-test");
    queue->setSuspended(true);
    std::vector<std::string> order;  // serial queue: one writer at a time
    auto op = [&](std::string name, Operation::QueuePriority p) {
        auto block =
            std::make_shared<Square>(0, [&order, name](const int&, OpResult<int>) { order.push_back(name); });
        block->setQueuePriority(p);
        return block;
    };
    auto low = op("low", Operation::QueuePriority::low);
    auto normal = op("normal", Operation::QueuePriority::normal);
    auto high = op("veryHigh", Operation::QueuePriority::veryHigh);
    auto afterBarrier = op("afterBarrier", Operation::QueuePriority::veryHigh);
    auto other = ObservableOperationQueue::create("order-other");
    other->setSuspended(true);
    auto dependency = op("dependency", Operation::QueuePriority::normal);
    auto dependent = op("dependent", Operation::QueuePriority::veryHigh);
    dependent->addDependency(dependency);

    queue->addOperation(low);
    queue->addOperation(dependent);
    queue->addOperation(normal);
    queue->addOperation(high);
    queue->addBarrierBlock([&] { order.push_back("barrier"); });
    queue->addOperation(afterBarrier);
    other->addOperation(dependency);
    queue->setSuspended(false);
    // The dependent waits for the other queue; everything else goes by priority.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard;
    while (queue->operationCount() > 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    other->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<std::string>{"veryHigh", "normal", "low", "dependency", "dependent",
                                               "barrier", "afterBarrier"}));
}

TEST(ObservableOperationQueue, ChangesAndTaskUpdatesReachObserversOnTheMainThread) {
    auto queue = ObservableOperationQueue::create("observe-test");
    std::atomic<int> queueChanges{0};
    bool allOnMain = true;
    auto subscription = queue->objectWillChange().sink([&] {
        allOnMain = allOnMain && isMainThread();
        ++queueChanges;
    });
    // The initial announcement of a new queue arrives too.
    ASSERT_TRUE(runMainUntil([&] { return queueChanges.load() >= 1; }));

    queue->setSuspended(true);
    auto task = std::make_shared<Square>(7, nullptr);
    std::vector<std::string> progressSeen;
    auto taskSubscription = task->objectWillChange().sink([&] {
        allOnMain = allOnMain && isMainThread();
        progressSeen.push_back(task->progress());
    });
    queue->addOperation(task);
    std::thread updater([&] { task->updateProgress("half"); });
    updater.join();
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    // suspend, add, resume and remove each announce a change.
    EXPECT_TRUE(runMainUntil([&] { return queueChanges.load() >= 5 && !progressSeen.empty(); }));
    EXPECT_EQ(progressSeen.front(), "half");
    EXPECT_TRUE(allOnMain);
}

TEST(OpLogger, LineHasSortableUtcStartAndMilliseconds) {
    // 2020-05-26T10:11:12.5Z as seconds since 2001.
    const double start = 1590487872.5 - Date::referenceSince1970;
    EXPECT_EQ(opLogLine(start, start + 0.0125, "Square n=3"), "2020.05.26-10.11.12.5000 12.500ms Square n=3");
    EXPECT_EQ(opLogLine(start + 0.00019, start + 0.00019, "x"), "2020.05.26-10.11.12.5001 0.000ms x");
}

TEST(OperationQueue, DestructionWaitsForAddedWork) {
    std::atomic<int> ran{0};
    {
        auto queue = ObservableOperationQueue::create("drain-test", 3);
        for (int i = 0; i < 50; ++i) queue->addOperation([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

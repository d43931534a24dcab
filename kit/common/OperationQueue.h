#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/OpLogger.h"

namespace mnemix {

// The will-change announcement of an observable object. Subscribers are
// always called on the main thread; send() may be called from any thread and
// returns at once. A subscription ends when its handle is destroyed. Copies
// share one list of subscribers, so a copy held by a worker stays valid after
// the owner is gone.
class ChangePublisher {
public:
    using Subscription = std::shared_ptr<void>;

    ChangePublisher();

    [[nodiscard]] Subscription sink(std::function<void()> onChange);
    void send();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A counter of outstanding work that callers can wait on.
class DispatchGroup {
public:
    void enter();
    void leave();
    void wait();
    // False when the timeout passed first.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int64_t count_ = 0;
};

enum class QualityOfService { background, utility, defaultQoS, userInitiated, userInteractive };

class OperationQueue;

// A unit of work for an OperationQueue. A synchronous operation is finished
// when main() returns; an asynchronous one overrides
// start() and reports its own end through notifyStateChanged().
class Operation : public std::enable_shared_from_this<Operation> {
public:
    enum class QueuePriority { veryLow = -8, low = -4, normal = 0, high = 4, veryHigh = 8 };

    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    virtual void start();
    virtual void main() {}

    void cancel();
    bool isCancelled() const;

    // True once every dependency has finished.
    virtual bool isReady() const;
    virtual bool isExecuting() const;
    virtual bool isFinished() const;

    void addDependency(std::shared_ptr<Operation> op);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    QueuePriority queuePriority() const;
    void setQueuePriority(QueuePriority priority);

    virtual std::string description() const;

    void waitUntilFinished();

    ChangePublisher& objectWillChange() { return willChange_; }

    // Called after any change of readiness, cancellation or the finished
    // state; used by queues and by operations that depend on this one.
    int addStateListener(std::function<void()> listener);
    void removeStateListener(int id);

protected:
    void notifyStateChanged();

private:
    mutable std::mutex mutex_;
    std::condition_variable finishedCondition_;
    bool cancelled_ = false;
    bool executing_ = false;
    bool finished_ = false;
    QueuePriority priority_ = QueuePriority::normal;
    std::vector<std::shared_ptr<Operation>> dependencies_;
    bool enqueued_ = false;
    uint64_t generation_ = 0;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 0;
    ChangePublisher willChange_;

    friend class OperationQueue;
};

// Runs operations on its own worker threads, at most maxConcurrentOperationCount
// at a time (-1: as many as the machine has cores). Threads are made when
// work needs them and end with the queue. Destroying the queue waits until
// everything already added has finished.
class OperationQueue {
public:
    static constexpr int defaultMaxConcurrentOperationCount = -1;

    OperationQueue();
    virtual ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // The queue whose worker runs the calling thread, or null.
    static OperationQueue* current();

    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);

    // Background lowers the nice value of the queue's threads by 10 (Linux
    // has no per-thread service classes); the other classes keep the
    // process's own.
    QualityOfService qualityOfService() const;
    void setQualityOfService(QualityOfService qos);

    int maxConcurrentOperationCount() const;
    // Values below -1 are ignored; 0 starts nothing until raised again.
    void setMaxConcurrentOperationCount(int count);

    bool isSuspended() const;
    void setSuspended(bool suspended);

    // Operations added and not yet finished, in the order they were added.
    size_t operationCount() const;
    std::vector<std::shared_ptr<Operation>> operations() const;

    void addOperation(std::shared_ptr<Operation> op);
    void addOperations(std::vector<std::shared_ptr<Operation>> ops, bool waitUntilFinished);
    void addOperation(std::function<void()> block);
    // Runs after every operation added before it has finished; operations
    // added later start only after it. `before` goes in with it in one step,
    // ahead of it: the queue is never seen empty between them.
    void addBarrierBlock(std::function<void()> block, std::vector<std::shared_ptr<Operation>> before = {});

    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();

protected:
    // Called (on any thread) after the operation count, suspension or the
    // maximum changed.
    void setChangeHandler(std::function<void()> handler);
    // Waits until everything added has finished (resuming a suspended queue).
    void drain();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

// An operation queue that announces changes of its operation count,
// suspension and maximum to observers on the main thread, and that carries a
// logger for the tasks it runs.
class ObservableOperationQueue : public OperationQueue {
public:
    ObservableOperationQueue();
    ~ObservableOperationQueue() override;

    // Name and quality of service as described for QOS_<name> and
    // MAXJOBS_<name> in the environment; without a maximum the queue is serial.
    static std::shared_ptr<ObservableOperationQueue> create(
        const std::string& name, std::optional<int> maxConcurrentOperationCount = {});

    // Reads MAXJOBS_-style values: an optional sign and digits only.
    static std::optional<int> parseJobCount(const std::string& text);

    OpLogger logger() const;
    void setLogger(OpLogger logger);

    // Enters the group, adds the operations, and leaves the group from a
    // barrier behind them.
    virtual void addOperations(std::vector<std::shared_ptr<Operation>> ops,
                               std::shared_ptr<DispatchGroup> group);
    using OperationQueue::addOperations;

    ChangePublisher& objectWillChange() { return willChange_; }

protected:
    virtual void observeChanges();

private:
    mutable std::mutex loggerMutex_;
    OpLogger logger_;
    ChangePublisher willChange_;
};

}  // namespace mnemix

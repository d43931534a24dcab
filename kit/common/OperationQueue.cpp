#include "common/OperationQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <list>
#include <thread>

#include "common/Failure.h"
#include "common/MainThread.h"

namespace mnemix {

// ChangePublisher

struct ChangePublisher::State {
    std::mutex mutex;
    std::map<int, std::shared_ptr<std::function<void()>>> subscribers;
    int next = 0;
};

ChangePublisher::ChangePublisher() : state_(std::make_shared<State>()) {}

ChangePublisher::Subscription ChangePublisher::sink(std::function<void()> onChange) {
    int id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->next++;
        state_->subscribers[id] = std::make_shared<std::function<void()>>(std::move(onChange));
    }
    std::weak_ptr<State> weak = state_;
    return Subscription(nullptr, [weak, id](void*) {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->subscribers.erase(id);
        }
    });
}

void ChangePublisher::send() {
    // Runs and is destroyed on the main thread, so nothing of it is freed
    // here while the main thread still reads it.
    runOnMain([state = state_] {
        std::vector<std::shared_ptr<std::function<void()>>> targets;
        {
            std::lock_guard lock(state->mutex);
            for (auto& [id, fn] : state->subscribers) targets.push_back(fn);
        }
        for (auto& fn : targets) (*fn)();
    });
}

// DispatchGroup

void DispatchGroup::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void DispatchGroup::leave() {
    {
        std::lock_guard lock(mutex_);
        if (shouldNeverHappen(count_ <= 0, "DispatchGroup.leave() without enter()")) return;
        --count_;
        if (count_ > 0) return;
    }
    done_.notify_all();
}

void DispatchGroup::wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return count_ == 0; });
}

bool DispatchGroup::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, timeout, [this] { return count_ == 0; });
}

// Operation

void Operation::start() {
    {
        std::lock_guard lock(mutex_);
        if (executing_ || finished_) return;
        if (cancelled_)
            finished_ = true;
        else
            executing_ = true;
    }
    if (isFinished()) {
        notifyStateChanged();
        return;
    }
    try {
        main();
    } catch (const std::exception& e) {
        breakPoint(&e);
    } catch (...) {
        breakPoint("Operation.main() threw an unknown exception");
    }
    {
        std::lock_guard lock(mutex_);
        executing_ = false;
        finished_ = true;
    }
    notifyStateChanged();
}

void Operation::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
    }
    notifyStateChanged();
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Operation::isReady() const {
    for (auto& dep : dependencies())
        if (!dep->isFinished()) return false;
    return true;
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return executing_;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void Operation::addDependency(std::shared_ptr<Operation> op) {
    if (!op || op.get() == this) return;
    // The dependency's end changes this operation's readiness.
    std::weak_ptr<Operation> weakSelf = weak_from_this();
    op->addStateListener([weakSelf] {
        if (auto self = weakSelf.lock()) self->notifyStateChanged();
    });
    std::lock_guard lock(mutex_);
    dependencies_.push_back(std::move(op));
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

Operation::QueuePriority Operation::queuePriority() const {
    std::lock_guard lock(mutex_);
    return priority_;
}

void Operation::setQueuePriority(QueuePriority priority) {
    std::lock_guard lock(mutex_);
    priority_ = priority;
}

std::string Operation::description() const {
    return "Operation";
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const uint64_t seen = generation_;
        // isFinished() of a subclass may use its own lock; ask it unlocked
        // and wait only when no change came in meanwhile.
        lock.unlock();
        if (isFinished()) return;
        lock.lock();
        finishedCondition_.wait(lock, [&] { return generation_ != seen; });
    }
}

int Operation::addStateListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    const int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void Operation::removeStateListener(int id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void Operation::notifyStateChanged() {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        for (auto& [id, fn] : listeners_) listeners.push_back(fn);
    }
    finishedCondition_.notify_all();
    for (auto& fn : listeners) fn();
}

namespace {

class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    void main() override {
        if (block_) block_();
    }
    std::string description() const override { return "BlockOperation"; }

private:
    std::function<void()> block_;
};

thread_local OperationQueue* currentQueue = nullptr;

}  // namespace

// OperationQueue

struct OperationQueue::Core : std::enable_shared_from_this<Core> {
    struct Entry {
        std::shared_ptr<Operation> op;
        bool barrier = false;
        bool started = false;
        int listener = -1;
    };

    OperationQueue* owner = nullptr;
    mutable std::mutex mutex;
    std::condition_variable work;
    std::condition_variable empty;
    std::optional<std::string> name;
    QualityOfService qos = QualityOfService::defaultQoS;
    int maxCount = defaultMaxConcurrentOperationCount;
    bool suspended = false;
    bool stopping = false;
    std::list<Entry> entries;
    std::vector<std::thread> threads;
    int idleWorkers = 0;
    std::function<void()> changeHandler;

    int limitLocked() const {
        if (maxCount >= 0) return maxCount;
        return std::max(1u, std::thread::hardware_concurrency());
    }

    int runningLocked() const {
        return static_cast<int>(
            std::count_if(entries.begin(), entries.end(), [](auto& e) { return e.started; }));
    }

    // The next operation to start: the highest priority among the ready (or
    // cancelled) ones in front of the first barrier; a barrier itself only
    // when everything before it has finished.
    std::list<Entry>::iterator pickLocked() {
        if (suspended || runningLocked() >= limitLocked()) return entries.end();
        auto best = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->started) continue;
            if (it->barrier) {
                if (it == entries.begin() && best == entries.end()) return it;
                break;
            }
            if (!(it->op->isCancelled() || it->op->isReady())) continue;
            if (best == entries.end() || it->op->queuePriority() > best->op->queuePriority()) best = it;
        }
        return best;
    }

    // Makes a worker when there is work and nobody idle to take it.
    void kickLocked() {
        if (stopping) return;
        if (pickLocked() == entries.end()) return;
        if (idleWorkers == 0 && static_cast<int>(threads.size()) < limitLocked()) {
            threads.emplace_back([self = shared_from_this()] { self->run(); });
            const std::string label = name.value_or("OperationQueue");
            const std::string thread = label.size() > 15 ? label.substr(label.size() - 15) : label;
            pthread_setname_np(threads.back().native_handle(), thread.c_str());
        }
        work.notify_one();
    }

    void applyQualityOfService() {
        QualityOfService q;
        {
            std::lock_guard lock(mutex);
            q = qos;
        }
        if (q != QualityOfService::background) return;
        const id_t tid = static_cast<id_t>(gettid());
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, tid);
        if (errno == 0 && nice < 10) setpriority(PRIO_PROCESS, tid, std::min(19, nice + 10));
    }

    void run() {
        currentQueue = owner;
        applyQualityOfService();
        std::unique_lock lock(mutex);
        for (;;) {
            auto it = pickLocked();
            if (it == entries.end()) {
                if (stopping) return;
                ++idleWorkers;
                work.wait(lock);
                --idleWorkers;
                continue;
            }
            it->started = true;
            auto op = it->op;
            // Another worker may take the next one meanwhile.
            kickLocked();
            lock.unlock();
            op->start();
            lock.lock();
        }
    }

    // Drops finished operations and wakes whoever waits for a change.
    void stateChanged() {
        bool countChanged = false;
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            for (auto it = entries.begin(); it != entries.end();) {
                if (it->started && it->op->isFinished()) {
                    it->op->removeStateListener(it->listener);
                    it = entries.erase(it);
                    countChanged = true;
                } else {
                    ++it;
                }
            }
            kickLocked();
            work.notify_all();
            if (entries.empty()) empty.notify_all();
            if (countChanged) handler = changeHandler;
        }
        if (handler) handler();
    }

    void changed() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            handler = changeHandler;
        }
        if (handler) handler();
    }

    void add(std::shared_ptr<Operation> op, bool barrier) { addAll({{std::move(op), barrier}}); }

    // All in at once: the count never falls to zero between them.
    void addAll(const std::vector<std::pair<std::shared_ptr<Operation>, bool>>& ops) {
        std::vector<Entry> added;
        std::weak_ptr<Core> weak = weak_from_this();
        for (const auto& [op, barrier] : ops) {
            if (!op) continue;
            {
                std::lock_guard opLock(op->mutex_);
                if (shouldNeverHappen(op->enqueued_, "operation added to a queue twice")) continue;
                op->enqueued_ = true;
            }
            const int listener = op->addStateListener([weak] {
                if (auto core = weak.lock()) core->stateChanged();
            });
            added.push_back(Entry{op, barrier, false, listener});
        }
        if (added.empty()) return;
        {
            std::lock_guard lock(mutex);
            for (auto& entry : added) entries.push_back(std::move(entry));
            kickLocked();
        }
        changed();
    }
};

OperationQueue::OperationQueue() : core_(std::make_shared<Core>()) {
    core_->owner = this;
}

OperationQueue::~OperationQueue() {
    const bool onOwnWorker = currentQueue == this;
    if (!onOwnWorker) drain();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        core_->changeHandler = nullptr;
        threads.swap(core_->threads);
    }
    core_->work.notify_all();
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

OperationQueue* OperationQueue::current() {
    return currentQueue;
}

std::optional<std::string> OperationQueue::name() const {
    std::lock_guard lock(core_->mutex);
    return core_->name;
}

void OperationQueue::setName(std::optional<std::string> name) {
    std::lock_guard lock(core_->mutex);
    core_->name = std::move(name);
}

QualityOfService OperationQueue::qualityOfService() const {
    std::lock_guard lock(core_->mutex);
    return core_->qos;
}

void OperationQueue::setQualityOfService(QualityOfService qos) {
    std::lock_guard lock(core_->mutex);
    core_->qos = qos;
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->maxCount;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    if (shouldNeverHappen(count < -1, [&] { return "maxConcurrentOperationCount " + std::to_string(count); }))
        return;
    {
        std::lock_guard lock(core_->mutex);
        core_->maxCount = count;
        core_->kickLocked();
        core_->work.notify_all();
    }
    core_->changed();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(core_->mutex);
    return core_->suspended;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(core_->mutex);
        core_->suspended = suspended;
        core_->kickLocked();
        core_->work.notify_all();
    }
    core_->changed();
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->entries.size();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(core_->mutex);
    std::vector<std::shared_ptr<Operation>> out;
    for (auto& e : core_->entries) out.push_back(e.op);
    return out;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> op) {
    core_->add(std::move(op), false);
}

void OperationQueue::addOperations(std::vector<std::shared_ptr<Operation>> ops, bool waitUntilFinished) {
    for (auto& op : ops) core_->add(op, false);
    if (waitUntilFinished)
        for (auto& op : ops)
            if (op) op->waitUntilFinished();
}

void OperationQueue::addOperation(std::function<void()> block) {
    core_->add(std::make_shared<BlockOperation>(std::move(block)), false);
}

void OperationQueue::addBarrierBlock(std::function<void()> block,
                                     std::vector<std::shared_ptr<Operation>> before) {
    std::vector<std::pair<std::shared_ptr<Operation>, bool>> all;
    for (auto& op : before) all.emplace_back(std::move(op), false);
    all.emplace_back(std::make_shared<BlockOperation>(std::move(block)), true);
    core_->addAll(all);
}

void OperationQueue::cancelAllOperations() {
    std::vector<std::shared_ptr<Operation>> ops;
    {
        std::lock_guard lock(core_->mutex);
        // Barriers stay: whoever waits on them must still be released.
        for (auto& e : core_->entries)
            if (!e.barrier) ops.push_back(e.op);
    }
    for (auto& op : ops) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    if (shouldNeverHappen(currentQueue == this,
                          "waitUntilAllOperationsAreFinished() on the queue's own thread"))
        return;
    std::unique_lock lock(core_->mutex);
    core_->empty.wait(lock, [this] { return core_->entries.empty(); });
}

void OperationQueue::setChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(core_->mutex);
    core_->changeHandler = std::move(handler);
}

void OperationQueue::drain() {
    {
        std::lock_guard lock(core_->mutex);
        core_->suspended = false;
        core_->kickLocked();
        core_->work.notify_all();
    }
    waitUntilAllOperationsAreFinished();
}

// ObservableOperationQueue

ObservableOperationQueue::ObservableOperationQueue() : logger_(defaultOpLogger()) {
    observeChanges();
}

ObservableOperationQueue::~ObservableOperationQueue() {
    // Tasks still running look this queue up for its logger.
    if (current() != this) drain();
}

std::optional<int> ObservableOperationQueue::parseJobCount(const std::string& text) {
    size_t digits = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) digits = 1;
    if (digits >= text.size()) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    int value = 0;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::shared_ptr<ObservableOperationQueue> ObservableOperationQueue::create(
    const std::string& name, std::optional<int> maxConcurrentOperationCount) {
    auto queue = std::make_shared<ObservableOperationQueue>();
    queue->setName(name);
    const char* qos = std::getenv(("QOS_" + name).c_str());
    queue->setQualityOfService(qos && std::string(qos) == "high" ? QualityOfService::userInitiated
                                                                 : QualityOfService::background);
    int count = maxConcurrentOperationCount.value_or(1);
    if (const char* jobs = std::getenv(("MAXJOBS_" + name).c_str())) {
        // 0 would never start a task and values below -1 mean nothing; both
        // count as unreadable.
        auto parsed = parseJobCount(jobs);
        if (parsed && (*parsed >= 1 || *parsed == -1)) count = *parsed;
    }
    queue->setMaxConcurrentOperationCount(count);
    return queue;
}

OpLogger ObservableOperationQueue::logger() const {
    std::lock_guard lock(loggerMutex_);
    return logger_;
}

void ObservableOperationQueue::setLogger(OpLogger logger) {
    std::lock_guard lock(loggerMutex_);
    logger_ = std::move(logger);
}

void ObservableOperationQueue::addOperations(std::vector<std::shared_ptr<Operation>> ops,
                                             std::shared_ptr<DispatchGroup> group) {
    if (group) group->enter();
    addBarrierBlock(
        [group] {
            if (group) group->leave();
        },
        std::move(ops));
}

void ObservableOperationQueue::observeChanges() {
    // The handler holds its own copy of the publisher, so a change reported
    // while the queue is being torn down reaches live state only.
    setChangeHandler([publisher = willChange_]() mutable { publisher.send(); });
    willChange_.send();
}

}  // namespace mnemix

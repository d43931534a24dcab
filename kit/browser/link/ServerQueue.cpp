#include "browser/link/ServerQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <exception>
#include <future>
#include <utility>

#include "common/MainTimer.h"

namespace mnemix {
namespace {

// Runs the event loop, then `atEnd` on the thread itself once it returns.
class QueueThread : public QThread {
public:
    explicit QueueThread(std::function<void()> atEnd) : atEnd_(std::move(atEnd)) {}

    // Qt makes the thread's event dispatcher, and the descriptor that wakes
    // it, before run(); waiting for run() orders that before the first
    // wake-up for race detectors too.
    void startAndWait() {
        start();
        std::unique_lock lock(mutex_);
        runningChanged_.wait(lock, [this] { return running_; });
    }

protected:
    void run() override {
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        runningChanged_.notify_all();
        exec();
        atEnd_();
    }

private:
    std::function<void()> atEnd_;
    std::mutex mutex_;
    std::condition_variable runningChanged_;
    bool running_ = false;
};

}  // namespace

ServerQueue::ServerQueue(const char* label) : context_(std::make_unique<TaskInbox>()) {
    auto thread = std::make_unique<QueueThread>([this] { endOnThread(); });
    thread->setObjectName(QString::fromUtf8(label));
    context_->moveToThread(thread.get());
    thread->startAndWait();
    thread_ = std::move(thread);
}

ServerQueue::~ServerQueue() {
    shutdown();
}

void ServerQueue::endOnThread() {
    // What ran here ends here: sockets let go with deleteLater, then the
    // inbox with the objects made on it and the tasks it still holds (their
    // sync() callers are let go), then what those took with them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::unique_ptr<TaskInbox> inbox;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;  // the loop may have been ended by a task, not by shutdown()
        inbox = std::move(context_);
    }
    inbox.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Qt's own end of a thread is invisible to race detectors; this lock
    // orders all of the above before whatever the owner does next.
    std::lock_guard lock(mutex_);
    ended_ = true;
    endedChanged_.notify_all();
}

bool ServerQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    context_->push(std::move(task));
    return true;
}

bool ServerQueue::postAfter(double seconds, std::function<void()> task) {
    const int ms = timerIntervalMs(seconds);
    return post([this, ms, task = std::move(task)] { QTimer::singleShot(ms, context(), task); });
}

void ServerQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        task();
        return;
    }
    // Dropped unrun at shutdown, the task takes the promise with it and the
    // wait below ends with a broken promise.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The task holds the only reference to the promise.
    if (!post([&task, done = std::move(done)] {
            try {
                task();
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        }))
        return;
    try {
        finished.get();
    } catch (const std::future_error&) {
        // Never ran: the queue ended first.
    }
}

bool ServerQueue::isCurrent() const {
    return QThread::currentThread() == thread_.get();
}

void ServerQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            stopped_ = true;
            // Behind every task already posted.
            context_->push([thread = thread_.get()] { thread->quit(); });
        }
    }
    if (isCurrent()) return;  // the thread cannot wait for its own end
    std::unique_lock lock(mutex_);
    endedChanged_.wait(lock, [this] { return ended_; });
    lock.unlock();
    thread_->wait();
}

}  // namespace mnemix

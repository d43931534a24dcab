#include "common/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QtDebug>

#include <deque>
#include <mutex>

namespace mnemix {
namespace {

// Tasks wait in a queue of our own, guarded by a std::mutex, and a bare event
// wakes the main thread to drain it. The hand-over then happens under a lock
// that race detectors can see (Qt's own event queue locks invisibly to them),
// and every task is run and destroyed on the main thread.
class MainQueue : public QObject {
public:
    static QEvent::Type wakeType() {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }

    void push(std::function<void()> task) {
        // The wake-up event is made and posted under our lock, so the main
        // thread, which takes the lock before touching it, sees it complete.
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (!wakePending_) {
            wakePending_ = true;
            QCoreApplication::postEvent(this, new QEvent(wakeType()));
        }
    }

protected:
    void customEvent(QEvent* event) override {
        // Only our wake-ups arrive here (custom event types); the lock is
        // taken before the event is looked at.
        (void)event;
        // One task per wake-up; a further wake-up is posted before the task
        // runs, so a task that spins a nested event loop still lets the
        // tasks behind it run, in order.
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                wakePending_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
            if (tasks_.empty())
                wakePending_ = false;
            else
                QCoreApplication::postEvent(this, new QEvent(wakeType()));
        }
        if (task) task();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wakePending_ = false;
};

MainQueue* mainQueue(QCoreApplication* app) {
    static std::once_flag once;
    static MainQueue* instance = nullptr;
    std::call_once(once, [app] {
        instance = new MainQueue;  // lives as long as the process
        instance->moveToThread(app->thread());
    });
    return instance;
}

// Made on the main thread as the application object is created, so the
// queue never has to be moved there from a worker.
void createMainQueue() { mainQueue(QCoreApplication::instance()); }
Q_COREAPP_STARTUP_FUNCTION(createMainQueue)

}  // namespace

void runOnMain(std::function<void()> task) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        qCritical("runOnMain: no application object, task dropped");
        return;
    }
    mainQueue(app)->push(std::move(task));
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool assertMainThread(const char* file, int line) {
    if (isMainThread()) return true;
    qCritical("not on the main thread in '%s:%d'", file, line);
    return false;
}

}  // namespace mnemix

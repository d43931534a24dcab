#include "common/TaskInbox.h"

#include <QCoreApplication>
#include <QEvent>

namespace mnemix {
namespace {

QEvent::Type wakeType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

TaskInbox::TaskInbox(QObject* parent) : QObject(parent) {}

TaskInbox::~TaskInbox() {
    // Taken so that the tasks' destruction follows their pushes for race
    // detectors too.
    std::deque<std::function<void()>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(tasks_);
    }
}

void TaskInbox::push(std::function<void()> task) {
    // The wake-up event is made and posted under our lock, so the receiving
    // thread, which takes the lock before touching it, sees it complete.
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!wakePending_) {
        wakePending_ = true;
        QCoreApplication::postEvent(this, new QEvent(wakeType()));
    }
}

void TaskInbox::customEvent(QEvent* event) {
    // Only our wake-ups arrive here (custom event types); the lock is taken
    // before the event is looked at.
    (void)event;
    // One task per wake-up; a further wake-up is posted before the task runs,
    // so a task that spins a nested event loop still lets the tasks behind it
    // run, in order.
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

}  // namespace mnemix

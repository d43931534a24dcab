#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace mnemix {

// Hands tasks to the thread this object lives on. Tasks wait in a queue of
// our own under a std::mutex and a bare event wakes the object to drain it:
// the hand-over then happens under a lock race detectors can see (Qt's event
// queue locks invisibly to them). Every task runs and is destroyed on the
// object's thread, one per wake-up, in the order pushed.
class TaskInbox : public QObject {
public:
    explicit TaskInbox(QObject* parent = nullptr);
    // Tasks never run are destroyed with the inbox, on the thread deleting it.
    ~TaskInbox() override;
    TaskInbox(const TaskInbox&) = delete;
    TaskInbox& operator=(const TaskInbox&) = delete;

    // From any thread, as long as the inbox is alive.
    void push(std::function<void()> task);

protected:
    void customEvent(QEvent* event) override;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wakePending_ = false;
};

}  // namespace mnemix

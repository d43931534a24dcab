#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "common/TaskInbox.h"

class QObject;
class QThread;

namespace mnemix {

// The server's serial queue: one thread named "websocketServer" with a Qt
// event loop. The sockets live there, so every socket call is a task on it.
// Tasks go through a TaskInbox rather than Qt's event queue, so race
// detectors see every hand-over.
class ServerQueue {
public:
    explicit ServerQueue(const char* label);
    // Ends the thread; not on the queue itself.
    ~ServerQueue();
    ServerQueue(const ServerQueue&) = delete;
    ServerQueue& operator=(const ServerQueue&) = delete;

    // False once shut down: the task is dropped.
    bool post(std::function<void()> task);
    // Runs `task` `seconds` from now on the queue.
    bool postAfter(double seconds, std::function<void()> task);
    // Runs `task` on the queue and waits for it; at once when already on it.
    // Returns without running it once shut down.
    void sync(const std::function<void()>& task);
    bool isCurrent() const;
    // Objects made on the queue that the queue's end may delete.
    QObject* context() const { return context_.get(); }
    // Ends the thread after the tasks already posted and waits until what
    // ran on it is gone. Tasks posted later, and timers still pending, are
    // dropped.
    void shutdown();

private:
    void endOnThread();

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<TaskInbox> context_;  // lives on thread_, deleted as it ends
    mutable std::mutex mutex_;
    std::condition_variable endedChanged_;
    bool stopped_ = false;
    bool ended_ = false;  // the thread's last act, under mutex_
};

}  // namespace mnemix

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mnemix {

// A named serial queue: one worker thread running tasks in submission order.
// The worker ends with the queue after draining what was already submitted.
class DispatchQueue {
public:
    explicit DispatchQueue(std::string label);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(std::function<void()> task);
    // Runs the task on the queue and waits for it. Calling it from the queue's
    // own thread runs the task in place instead of deadlocking.
    void sync(const std::function<void()>& task);

    bool isCurrent() const;

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace mnemix

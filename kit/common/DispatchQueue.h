#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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
    // Shared with the worker, so a queue destroyed by one of its own tasks
    // leaves the worker a live queue to finish on.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    static void run(State& state);

    std::string label_;
    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace mnemix

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace ostrivan {

using UniqueFd = platform::UniqueFd;

// The communicator's I/O thread: one poll loop that serves every socket,
// process handle and time-out of the library. Callbacks run on this thread;
// owners hop to their own threads themselves.
class IOLoop {
public:
    using FdCallback = std::function<void(short revents)>;
    using Task = std::function<void()>;

    static IOLoop& shared();

    IOLoop();
    ~IOLoop();
    IOLoop(const IOLoop&) = delete;
    IOLoop& operator=(const IOLoop&) = delete;

    // Any thread. The callback runs on the loop until unwatch().
    std::uint64_t watch(int fd, short events, FdCallback callback);
    void setEvents(std::uint64_t token, short events);
    // After unwatch() from the loop thread the callback never runs again;
    // from another thread it may run once more if it is running right now.
    void unwatch(std::uint64_t token);

    void post(Task task);
    std::uint64_t after(std::chrono::milliseconds delay, Task task);
    void cancelTimer(std::uint64_t token);

    bool isLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct Watch {
        int fd;
        short events;
        std::shared_ptr<FdCallback> callback;
    };
    struct Timer {
        std::chrono::steady_clock::time_point due;
        Task task;
    };

    void run();
    void wake();

    UniqueFd wakeFd_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::uint64_t nextToken_ = 1;
    std::map<std::uint64_t, Watch> watches_;
    std::map<std::uint64_t, Timer> timers_;
    std::vector<Task> tasks_;
    std::thread thread_;
};

}  // namespace ostrivan

#include "communicator/IOLoop.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <climits>

namespace ostrivan {

IOLoop& IOLoop::shared() {
    static IOLoop loop;
    return loop;
}

IOLoop::IOLoop() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
}

IOLoop::~IOLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
}

void IOLoop::wake() {
    if (isLoopThread()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_.get(), &one, sizeof one);
}

std::uint64_t IOLoop::watch(int fd, short events, FdCallback callback) {
    std::uint64_t token;
    {
        std::lock_guard lock(mutex_);
        token = nextToken_++;
        watches_.emplace(token, Watch{fd, events, std::make_shared<FdCallback>(std::move(callback))});
    }
    wake();
    return token;
}

void IOLoop::setEvents(std::uint64_t token, short events) {
    {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(token);
        if (it == watches_.end() || it->second.events == events) return;
        it->second.events = events;
    }
    wake();
}

void IOLoop::unwatch(std::uint64_t token) {
    {
        std::lock_guard lock(mutex_);
        watches_.erase(token);
    }
    wake();
}

void IOLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake();
}

std::uint64_t IOLoop::after(std::chrono::milliseconds delay, Task task) {
    std::uint64_t token;
    {
        std::lock_guard lock(mutex_);
        token = nextToken_++;
        timers_.emplace(token, Timer{std::chrono::steady_clock::now() + delay, std::move(task)});
    }
    wake();
    return token;
}

void IOLoop::cancelTimer(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    timers_.erase(token);
}

void IOLoop::run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> tokens;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            fds.assign(1, pollfd{wakeFd_.get(), POLLIN, 0});
            tokens.assign(1, 0);
            for (auto& [token, w] : watches_) {
                fds.push_back(pollfd{w.fd, w.events, 0});
                tokens.push_back(token);
            }
            if (!tasks_.empty()) timeout = 0;
            const auto now = std::chrono::steady_clock::now();
            for (auto& [token, t] : timers_) {
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(t.due - now).count();
                ms = std::max<long long>(0, std::min<long long>(ms, INT_MAX));
                if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
            }
        }
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) continue;
        if (n > 0 && fds[0].revents) {
            std::uint64_t value;
            while (::read(wakeFd_.get(), &value, sizeof value) > 0) {
            }
        }
        for (std::size_t i = 1; n > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            std::shared_ptr<FdCallback> callback;
            {
                std::lock_guard lock(mutex_);
                auto it = watches_.find(tokens[i]);
                if (it == watches_.end()) continue;
                callback = it->second.callback;
            }
            (*callback)(fds[i].revents);
        }
        std::vector<Task> ready;
        {
            std::lock_guard lock(mutex_);
            ready.swap(tasks_);
            const auto now = std::chrono::steady_clock::now();
            for (auto it = timers_.begin(); it != timers_.end();) {
                if (it->second.due <= now) {
                    ready.push_back(std::move(it->second.task));
                    it = timers_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& task : ready) task();
    }
}

}  // namespace ostrivan

#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace testsupport {

// A named pipe made at `path` in place of a file, fed on a thread of its own
// for as long as a reader takes its bytes (at most `limit`), as an answer
// that never ends. `written()` is what a reader took, and the pipe's buffer.
class EndlessPipe {
public:
    explicit EndlessPipe(const std::filesystem::path& path, std::size_t limit = std::size_t(64) << 20)
        : made_(::mkfifo(path.c_str(), 0600) == 0), feeder_([this, path, limit] { feed(path, limit); }) {}
    ~EndlessPipe() { stop(); }
    EndlessPipe(const EndlessPipe&) = delete;
    EndlessPipe& operator=(const EndlessPipe&) = delete;

    bool made() const { return made_; }
    // Ends the feeding; what was written stays readable.
    void stop() {
        stop_ = true;
        if (feeder_.joinable()) feeder_.join();
    }
    std::size_t written() const { return written_; }

private:
    void feed(const std::filesystem::path& path, std::size_t limit) {
        if (!made_) return;
        int fd = -1;
        // Opened once a reader holds the other end.
        while (!stop_ && (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd < 0) return;
        const std::vector<char> chunk(1 << 16, 'x');
        while (!stop_ && written_ < limit) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n > 0)
                written_ += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EAGAIN)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                break;  // the reader closed its end
        }
        ::close(fd);
    }

    bool made_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> written_{0};
    std::thread feeder_;
};

}  // namespace testsupport

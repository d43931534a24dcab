#include "common/FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace mnemix {
namespace {

struct ErrorHandlerSlot {
    std::mutex mutex;
    FileLogger::ErrorHandler handler;
};

ErrorHandlerSlot& errorHandlerSlot() {
    static ErrorHandlerSlot slot;
    return slot;
}

// Log files stay private to the user.
int openForAppend(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

std::system_error lastError(const std::string& what) {
    return {errno, std::generic_category(), what};
}

// Writes all of `data`, or sets errno and returns false.
bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FileLogger::FileLogger(std::filesystem::path url, const std::string& label)
    : fileHandle_(openForAppend(url)), fileUrl_(std::move(url)), queue_(label) {
    if (!fileHandle_) throw lastError("FileLogger: cannot open " + fileUrl_.string());
}

FileLogger::ErrorHandler FileLogger::onError() {
    auto& slot = errorHandlerSlot();
    std::lock_guard lock(slot.mutex);
    return slot.handler;
}

void FileLogger::setOnError(ErrorHandler handler) {
    auto& slot = errorHandlerSlot();
    std::lock_guard lock(slot.mutex);
    slot.handler = std::move(handler);
}

void FileLogger::report(const std::system_error& error, const std::string& what) const {
    if (auto handler = onError()) handler(error, what + fileUrl_.filename().string());
}

void FileLogger::write(std::string text) {
    if (text.empty()) return;
    queue_.async([this, data = std::move(text)] { writeOnQueue(data); });
}

void FileLogger::flush() {
    queue_.sync([] {});
}

int FileLogger::fileHandle() {
    int fd = -1;
    queue_.sync([&] { fd = fileHandle_.get(); });
    return fd;
}

void FileLogger::setFileHandle(UniqueFd handle) {
    auto shared = std::make_shared<UniqueFd>(std::move(handle));
    queue_.async([this, shared] { fileHandle_ = std::move(*shared); });
}

// A write to a deleted or renamed file succeeds but lands nowhere anyone
// looks, so the descriptor is compared with what the path names now.
bool FileLogger::fileWasReplaced() const {
    struct stat open {
    }, atPath{};
    if (::fstat(fileHandle_.get(), &open) != 0) return true;
    if (::stat(fileUrl_.c_str(), &atPath) != 0) return true;
    return open.st_dev != atPath.st_dev || open.st_ino != atPath.st_ino;
}

void FileLogger::writeOnQueue(const std::string& data) {
    if (fileWasReplaced()) reopenOnQueue();
    if (writeAll(fileHandle_.get(), data)) return;
    reopenOnQueue();
    if (writeAll(fileHandle_.get(), data)) return;
    report(lastError("write"), "FileLogger: write failed for ");
}

void FileLogger::reopenOnQueue() {
    UniqueFd fresh(openForAppend(fileUrl_));
    if (!fresh) {
        report(lastError("open"), "FileLogger: reopen failed for ");
        return;
    }
    fileHandle_ = std::move(fresh);
}

}  // namespace mnemix

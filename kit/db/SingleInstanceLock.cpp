#include "db/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "common/ProcessHelpers.h"

namespace mnemix {
namespace {

// Descriptors whose locks this process holds until it ends.
struct HeldLocks {
    std::mutex mutex;
    std::vector<UniqueFd> fds;
};

HeldLocks& heldLocks() {
    static HeldLocks held;
    return held;
}

struct Locked {
    int result = -1;
    UniqueFd fd;
};

Locked lockDescriptor(const char* path) {
    // Close-on-exec: a child that inherited the descriptor would hold the
    // lock after this process ended.
    UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    if (!fd) return {errno == ENOENT ? -2 : -1, {}};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {errno == EWOULDBLOCK ? -3 : -1, {}};
    return {0, std::move(fd)};
}

void keep(UniqueFd fd) {
    auto& held = heldLocks();
    std::lock_guard lock(held.mutex);
    held.fds.push_back(std::move(fd));
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void throwFor(int result) {
    if (result == 0) return;
    throw LockingFileError(LockingFileError::fromRaw(result).value_or(LockingFileError::Code::unknownError));
}

}  // namespace

int createLock(const char* path) {
    if (!path) return -1;
    Locked locked = lockDescriptor(path);
    if (locked.result == 0) keep(std::move(locked.fd));
    return locked.result;
}

std::optional<LockingFileError::Code> LockingFileError::fromRaw(int rawValue) {
    switch (rawValue) {
        case -2:
            return Code::fileNotFound;
        case -3:
            return Code::fileAlreadyLocked;
        case -1:
            return Code::unknownError;
        default:
            return std::nullopt;
    }
}

const char* LockingFileError::what() const noexcept {
    switch (code_) {
        case Code::fileNotFound:
            return "fileNotFound";
        case Code::fileAlreadyLocked:
            return "fileAlreadyLocked";
        case Code::unknownError:
            return "unknownError";
    }
    return "unknownError";
}

void lockFile(const std::string& path) {
    throwFor(createLock(path.c_str()));
}

std::string recorderLockPath(const std::string& recordingsFolder) {
    std::string path = recordingsFolder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + "recorder.lock";
}

void lockRecordingsFolder(const std::string& recordingsFolder) {
    const std::string path = recorderLockPath(recordingsFolder);
    // Create without truncating: the file may be another recorder's.
    {
        UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (!created) throw LockingFileError(LockingFileError::Code::unknownError);
    }
    Locked locked = lockDescriptor(path.c_str());
    throwFor(locked.result);
    // Ours now: replace the content in place, keeping the file's identity.
    // A failed write leaves the lock held; the id is only informative.
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(locked.fd.get(), 0) == 0) writeAll(locked.fd.get(), pid);
    keep(std::move(locked.fd));
}

void SetProcessName(const char* name) {
    if (!name || name[0] == '\0') {
        std::fputs("SetProcessName given bad name.\n", stdout);
        std::fflush(stdout);
        return;
    }
    // The kernel keeps 15 bytes of a task name.
    char shortName[16] = {};
    std::memcpy(shortName, name, std::min(std::strlen(name), sizeof shortName - 1));
    if (::prctl(PR_SET_NAME, shortName, 0, 0, 0) != 0) {
        std::fputs("Call to set process name failed\n", stdout);
        std::fflush(stdout);
    }
}

}  // namespace mnemix

#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace mnemix {

// Takes an exclusive, non-blocking flock on an existing file and keeps its
// descriptor open for the rest of the process, so the kernel releases the
// lock when the process ends. Results: 0 taken; -2 the file does not exist
// (nothing is created); -3 another open file holds the lock (another process,
// or another open of the same file in this one); -1 any other failure.
int createLock(const char* path);

class LockingFileError : public std::exception {
public:
    enum class Code : int { fileNotFound = -2, fileAlreadyLocked = -3, unknownError = -1 };

    explicit LockingFileError(Code code) : code_(code) {}
    static std::optional<Code> fromRaw(int rawValue);
    Code code() const { return code_; }
    int rawValue() const { return static_cast<int>(code_); }
    // The case's name ("fileAlreadyLocked").
    const char* what() const noexcept override;
    bool operator==(const LockingFileError& other) const { return code_ == other.code_; }

private:
    Code code_;
};

// createLock as an error: throws LockingFileError for every result but 0.
void lockFile(const std::string& path);

// The recorder's single-instance lock, "recorder.lock" in the folder.
std::string recorderLockPath(const std::string& recordingsFolder);

// Makes the lock file when it is missing, takes the lock and only then
// writes this process's id into it (decimal, no line end, same file), so a
// second recorder that fails to lock leaves the first one's id in place. The
// file is never deleted: a new file beside a locked old one would let two
// recorders lock at once. Throws LockingFileError; the lock lasts until the
// process ends.
void lockRecordingsFolder(const std::string& recordingsFolder);

// Names the process (the main thread's name, at most 15 bytes, as ps and
// top show it). Call it from the main thread. An absent or empty name prints
// "SetProcessName given bad name."; a failure prints "Call to set process
// name failed". Messages go to standard output.
void SetProcessName(const char* name);

}  // namespace mnemix

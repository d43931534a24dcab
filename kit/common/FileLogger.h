#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "common/DispatchQueue.h"
#include "common/ProcessHelpers.h"

namespace mnemix {

// Appends text to a log file of its own on a serial queue. The text is
// written as given (no time stamp, no line break). When the file is deleted
// or rotated away, or a write fails, the logger opens the file at its path
// again (creating it) and goes on there.
class FileLogger {
public:
    using ErrorHandler = std::function<void(const std::system_error& error, const std::string& message)>;

    // Opens (creating it when missing) the file for appending. Throws
    // std::system_error when it cannot be opened for writing.
    FileLogger(std::filesystem::path url, const std::string& label);
    // Writes what was submitted before closing the file.
    ~FileLogger() = default;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Returns at once; the write happens later on the queue, in call order.
    void write(std::string text);

    // Waits until every write submitted before it is done.
    void flush();

    // The open descriptor (read on the queue) and its replacement (swapped in
    // on the queue, after the writes already submitted).
    int fileHandle();
    void setFileHandle(UniqueFd handle);

    // Called on the logger's queue with the error and "FileLogger: write
    // failed for <file>" or "FileLogger: reopen failed for <file>".
    static ErrorHandler onError();
    static void setOnError(ErrorHandler handler);

private:
    void writeOnQueue(const std::string& data);
    bool fileWasReplaced() const;
    void reopenOnQueue();
    void report(const std::system_error& error, const std::string& what) const;

    UniqueFd fileHandle_;
    const std::filesystem::path fileUrl_;
    DispatchQueue queue_;  // last: drains its tasks before the descriptor closes
};

}  // namespace mnemix

#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace ostrivan {

using UniqueFd = platform::UniqueFd;

// A child program: spawned with posix_spawn, its end seen through a pidfd on
// the communicator's I/O thread. The pidfd stays open while the task lives so
// that signals never reach a recycled pid.
class ChildTask : public std::enable_shared_from_this<ChildTask> {
public:
    using TerminationHandler = std::function<void(ChildTask&)>;

    ChildTask(std::string executable, std::vector<std::string> arguments, bool shareOutput);
    ~ChildTask();

    void setTerminationHandler(TerminationHandler handler);
    // Returns false with a description when the program cannot be started.
    bool launch(std::string& error);
    void terminate();  // SIGTERM; nothing once ended
    bool sendSignal(int signal);

    const std::string& executable() const { return executable_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    pid_t processIdentifier() const;
    bool isRunning() const;
    // Exit code, or the signal number for a killed child.
    int terminationStatus() const;
    // The child ended by a signal (terminationStatus is then its number).
    bool terminatedBySignal() const;
    // An unlaunched copy with executable, arguments, output setting and
    // termination handler; nothing else.
    std::shared_ptr<ChildTask> lightCopy() const;

private:
    void reap();

    const std::string executable_;
    const std::vector<std::string> arguments_;
    const bool shareOutput_;
    mutable std::mutex mutex_;
    TerminationHandler onTermination_;
    pid_t pid_ = 0;
    UniqueFd pidfd_;
    std::uint64_t watch_ = 0;
    bool running_ = false;
    int status_ = 0;
    bool signaled_ = false;
};

// "SIGSEGV", "SIGKILL" ...; "signal <n>" for a number without a name.
std::string signalName(int signal);

}  // namespace ostrivan

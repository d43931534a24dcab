#include "communicator/ChildTask.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "communicator/IOLoop.h"
#include "communicator/Pidfd.h"

extern char** environ;

namespace ostrivan {

ChildTask::ChildTask(std::string executable, std::vector<std::string> arguments, bool shareOutput)
    : executable_(std::move(executable)), arguments_(std::move(arguments)), shareOutput_(shareOutput) {}

ChildTask::~ChildTask() {
    std::lock_guard lock(mutex_);
    if (watch_) IOLoop::shared().unwatch(watch_);
    if (!running_ || !pidfd_) return;
    // Nobody waits for this child any more: reap it when it ends.
    auto fd = std::make_shared<UniqueFd>(std::move(pidfd_));
    auto token = std::make_shared<std::uint64_t>(0);
    auto& loop = IOLoop::shared();
    loop.post([fd, token, &loop] {
        *token = loop.watch(fd->get(), POLLIN, [fd, token, &loop](short) {
            siginfo_t info{};
            ::waitid(P_PIDFD, static_cast<id_t>(fd->get()), &info, WEXITED | WNOHANG);
            if (info.si_pid == 0) return;
            loop.unwatch(*token);
            loop.post([fd] {});
        });
    });
}

void ChildTask::setTerminationHandler(TerminationHandler handler) {
    std::lock_guard lock(mutex_);
    onTermination_ = std::move(handler);
}

bool ChildTask::launch(std::string& error) {
    std::vector<std::string> all{executable_};
    all.insert(all.end(), arguments_.begin(), arguments_.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!shareOutput_) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::lock_guard lock(mutex_);
    if (running_ || pid_ != 0) {
        error = "The task was launched already.";
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, executable_.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = std::strerror(rc);
        return false;
    }
    pid_ = pid;
    running_ = true;
    pidfd_.reset(openPidfd(pid));
    if (!pidfd_) {
        error = std::string("pidfd_open: ") + std::strerror(errno);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        running_ = false;
        return false;
    }
    std::weak_ptr<ChildTask> weak = weak_from_this();
    watch_ = IOLoop::shared().watch(pidfd_.get(), POLLIN, [weak](short) {
        if (auto task = weak.lock()) task->reap();
    });
    return true;
}

void ChildTask::reap() {
    TerminationHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0 ||
            info.si_pid == 0)
            return;
        running_ = false;
        status_ = info.si_status;
        signaled_ = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        IOLoop::shared().unwatch(watch_);
        watch_ = 0;
        handler = onTermination_;
    }
    if (handler) handler(*this);
}

bool ChildTask::sendSignal(int signal) {
    std::lock_guard lock(mutex_);
    if (!running_ || !pidfd_) return false;
    return signalPidfd(pidfd_.get(), signal) == 0;
}

void ChildTask::terminate() {
    sendSignal(SIGTERM);
}

pid_t ChildTask::processIdentifier() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

bool ChildTask::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int ChildTask::terminationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool ChildTask::terminatedBySignal() const {
    std::lock_guard lock(mutex_);
    return signaled_;
}

std::string signalName(int signal) {
    if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
    return "signal " + std::to_string(signal);
}

std::shared_ptr<ChildTask> ChildTask::lightCopy() const {
    auto copy = std::make_shared<ChildTask>(executable_, arguments_, shareOutput_);
    std::lock_guard lock(mutex_);
    copy->onTermination_ = onTermination_;
    return copy;
}

}  // namespace ostrivan

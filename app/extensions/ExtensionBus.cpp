#include "extensions/ExtensionBus.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "extensions/ExtensionError.h"
#include "shell/URLForwarding.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tavrinox::extensions {

Q_LOGGING_CATEGORY(busLog, "Pilvar.Extensions")

namespace {

std::string randomSecret() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ExtensionError::other("No random bytes for the extension server");
        }
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// A folder of ours: a real directory (no link), owned by the user, 0700.
void checkPrivateFolder(const fs::path& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0)
        throw ExtensionError::other("The extension server's folder " + folder.string() +
                                    " is not a private folder of this user");
}

void makePrivateFolder(const fs::path& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw ExtensionError::other("Cannot create " + folder.string() + ": " + std::strerror(errno));
    checkPrivateFolder(folder);
}

// The server a killed run left: its pid file names it, and it is ours only
// when that process of this user runs the server program (the server
// rewrites its command line, so the program is what is compared).
void endLeftoverServer(const fs::path& folder, const fs::path& executable) {
    std::ifstream in(folder / "server.pid");
    long pid = 0;
    if (!(in >> pid) || pid <= 1) return;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    const fs::path program = fs::read_symlink(proc / "exe", ec);
    if (ec || program != fs::canonical(executable, ec)) return;
    struct stat st {};
    if (stat(proc.c_str(), &st) != 0 || st.st_uid != getuid()) return;
    kill(static_cast<pid_t>(pid), SIGKILL);
}

void writePrivateFile(const fs::path& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw ExtensionError::other("Cannot write " + path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw ExtensionError::other("Cannot write " + path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string replyError(redisContext* context, redisReply* reply) {
    if (reply && reply->type == REDIS_REPLY_ERROR) return std::string(reply->str, reply->len);
    if (context && context->err) return context->errstr;
    return "no reply";
}

}  // namespace

std::string BusAddress::handoffText() const {
    return nlohmann::json{{"socket", socketPath}, {"secret", secret}}.dump();
}

fs::path busFolder() {
    // The folder the one-app lock is in too, so two apps never share a bus.
    const auto parent = mnemix::privateRuntimeFolder();
    if (!parent) throw ExtensionError::other("No private folder of this user for the extension server");
    return *parent / "pilvar-extensions";
}

RedisServer::~RedisServer() {
    stop();
}

namespace {

// Forks the server; the child gets SIGKILL when the forking thread ends.
// Between fork and exec only async-signal-safe calls. Returns the pid, or -1
// with errno's value of the failed fork or exec in `error`.
pid_t spawnServer(char* const argv[], pid_t parent, int& error) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(report[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The app may already be gone, before the signal was asked for.
        if (getppid() != parent) _exit(127);
        // A blocked mask would outlive exec and make SIGTERM a no-op.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv, environ);
        const int failure = errno;
        [[maybe_unused]] const auto n = write(report[1], &failure, sizeof failure);
        _exit(127);
    }
    if (pid < 0) error = errno;
    ::close(report[1]);
    if (pid > 0) {
        int failure = 0;
        ssize_t n;
        while ((n = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
        }
        if (n == sizeof failure) {
            waitpid(pid, nullptr, 0);
            error = failure;
            ::close(report[0]);
            return -1;
        }
    }
    ::close(report[0]);
    return pid;
}

std::string endText(int status) {
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

void RedisServer::start(const fs::path& executable, const fs::path& folder) {
    folder_ = folder;
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found) {
        checkPrivateFolder(folder);
        endLeftoverServer(folder, executable);
        fs::remove_all(folder, ec);
        if (ec) throw ExtensionError::other("Cannot clear " + folder.string() + ": " + ec.message());
    }
    makePrivateFolder(folder);

    address_.socketPath = (folder / "redis.sock").string();
    address_.secret = randomSecret();
    const fs::path config = folder / "redis.conf";
    writePrivateFile(config,
                     "port 0\n"
                     "unixsocket " +
                         address_.socketPath +
                         "\n"
                         "unixsocketperm 600\n"
                         "requirepass " +
                         address_.secret +
                         "\n"
                         "save \"\"\n"
                         "appendonly no\n"
                         "proto-max-bulk-len " +
                         std::to_string(busMessageLimit) +
                         "\n"
                         "dir " +
                         folder.string() +
                         "\n"
                         "daemonize no\n"
                         "loglevel warning\n"
                         "logfile " +
                         (folder / "server.log").string() + "\n");

    stopping_ = false;
    keepRunning_ = false;
    launched_ = false;
    watcher_ = std::thread(
        [this, program = executable.string(), configText = config.string()] { watch(program, configText); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return launched_; });
    if (launchError_ != 0) {
        lock.unlock();
        watcher_.join();
        throw ExtensionError::other("Cannot launch the extension server " + executable.string() + ": " +
                                    std::strerror(launchError_));
    }
}

void RedisServer::keepRunning(EndHandler onEnd) {
    std::lock_guard lock(mutex_);
    onEnd_ = std::move(onEnd);
    keepRunning_ = true;
}

void RedisServer::launchAgain() {
    std::lock_guard lock(mutex_);
    launchWanted_ = true;
    changed_.notify_all();
}

void RedisServer::watch(std::string program, std::string config) {
    char* argv[] = {program.data(), config.data(), nullptr};
    const pid_t parent = getpid();
    for (bool first = true;; first = false) {
        int error = 0;
        const pid_t pid = spawnServer(argv, parent, error);
        const auto startedAt = std::chrono::steady_clock::now();
        if (pid > 0) {
            pid_ = pid;
            if (stopping_) kill(pid, SIGKILL);
            std::error_code ec;
            fs::remove(folder_ / "server.pid", ec);
            try {
                writePrivateFile(folder_ / "server.pid", std::to_string(pid));
            } catch (const ExtensionError& failure) {
                qCWarning(busLog, "%s", failure.what());
            }
        }
        if (first) {
            std::lock_guard lock(mutex_);
            launched_ = true;
            launchError_ = pid > 0 ? 0 : error;
            changed_.notify_all();
            if (pid <= 0) return;
        }
        std::string cause;
        if (pid > 0) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            if (stopping_ || !keepRunning_) return;
            cause = endText(status);
        } else {
            cause = std::string("cannot start: ") + std::strerror(error);
        }
        const bool shortLived = std::chrono::steady_clock::now() - startedAt < std::chrono::seconds(10);
        // The owner decides when it is started again, if ever.
        EndHandler onEnd;
        {
            std::lock_guard lock(mutex_);
            launchWanted_ = false;
            onEnd = onEnd_;
        }
        if (onEnd) onEnd(cause, shortLived);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_.load() || launchWanted_; });
        if (stopping_) return;
        launchWanted_ = false;
    }
}

void RedisServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (const pid_t pid = pid_; pid > 0) {
        // Its end is heard on a descriptor of the process, so the quit goes
        // on the moment it is gone; one that does not end within 2 s is killed.
        const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        kill(pid, SIGTERM);
        if (handle >= 0) {
            pollfd ended{handle, POLLIN, 0};
            int ready = 0;
            while ((ready = poll(&ended, 1, 2000)) < 0 && errno == EINTR) {
            }
            if (ready == 0) syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
            close(handle);
        } else {
            for (int i = 0; i < 40 && pid_ > 0; ++i) usleep(50'000);
            if (const pid_t left = pid_; left > 0) kill(left, SIGKILL);
        }
    }
    if (watcher_.joinable()) watcher_.join();
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        folder_.clear();
    }
}

redisContext* connectToBus(const BusAddress& address) {
    redisContext* context = redisConnectUnix(address.socketPath.c_str());
    if (!context) throw ExtensionError::other("Cannot allocate a Redis connection");
    if (context->err) {
        const std::string error = context->errstr;
        redisFree(context);
        throw ExtensionError::other(error);
    }
    auto* reply = static_cast<redisReply*>(
        redisCommand(context, "AUTH %b", address.secret.data(), address.secret.size()));
    const bool ok = reply && reply->type == REDIS_REPLY_STATUS;
    const std::string error = ok ? std::string() : replyError(context, reply);
    if (reply) freeReplyObject(reply);
    if (!ok) {
        redisFree(context);
        throw ExtensionError::other(error);
    }
    return context;
}

BusClient::BusClient() = default;

BusClient::~BusClient() {
    close();
}

redisContext* BusClient::connect(const BusAddress& address, int attempts,
                                 std::chrono::milliseconds retryDelay, const std::function<bool()>& alive) {
    for (;;) {
        try {
            return connectToBus(address);
        } catch (const ExtensionError&) {
            if (attempts <= 0 || (alive && !alive())) throw;
        }
        --attempts;
        std::this_thread::sleep_for(retryDelay);
    }
}

// Both connections, subscribed; nothing when either fails.
bool BusClient::link() {
    redisContext* publisher = nullptr;
    redisContext* subscriber = nullptr;
    try {
        publisher = connectToBus(address_);
        subscriber = connectToBus(address_);
    } catch (const ExtensionError&) {
        if (publisher) redisFree(publisher);
        return false;
    }
    auto* reply = static_cast<redisReply*>(redisCommand(subscriber, "SUBSCRIBE %s", channel_.c_str()));
    const bool ok = reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == 3;
    if (reply) freeReplyObject(reply);
    if (!ok) {
        redisFree(publisher);
        redisFree(subscriber);
        return false;
    }
    publisher_ = publisher;
    subscriber_ = subscriber;
    return true;
}

void BusClient::unlink() {
    if (publisher_) redisFree(publisher_);
    if (subscriber_) redisFree(subscriber_);
    publisher_ = subscriber_ = nullptr;
}

void BusClient::open(const BusAddress& address, const std::string& channel, Receiver receiver, int attempts,
                     std::chrono::milliseconds retryDelay, std::function<bool()> alive) {
    publisher_ = connect(address, attempts, retryDelay, alive);
    subscriber_ = connect(address, attempts, retryDelay, alive);
    auto* reply = static_cast<redisReply*>(redisCommand(subscriber_, "SUBSCRIBE %s", channel.c_str()));
    const bool ok = reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == 3;
    const std::string error = ok ? std::string() : replyError(subscriber_, reply);
    if (reply) freeReplyObject(reply);
    if (!ok) {
        close();
        throw ExtensionError::other("Cannot subscribe to " + channel + ": " + error);
    }
    address_ = address;
    channel_ = channel;
    receiver_ = std::move(receiver);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    connected_ = true;
    stopping_ = false;
    open_ = true;
    thread_ = std::thread([this] { run(); });
}

bool BusClient::publish(const std::string& channel, const std::string& payload) {
    if (!open_) return false;
    {
        std::lock_guard lock(mutex_);
        // While the bus is down the queue waits for it, up to a bound.
        if (queuedBytes_ + payload.size() > queueLimit) return false;
        queuedBytes_ += payload.size();
        queue_.emplace_back(channel, payload);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = write(wakeFd_, &one, sizeof one);
    return true;
}

// Waits until the server takes both connections again (it may be starting
// anew, or it dropped us for a full output buffer); false once closing.
bool BusClient::relink() {
    auto delay = std::chrono::milliseconds(100);
    while (!stopping_) {
        pollfd wake{wakeFd_, POLLIN, 0};
        poll(&wake, 1, static_cast<int>(delay.count()));
        uint64_t count = 0;
        [[maybe_unused]] const auto n = read(wakeFd_, &count, sizeof count);
        if (stopping_) return false;
        if (link()) {
            connected_ = true;
            qCInfo(busLog, "Redis connection restored");
            // What was queued meanwhile goes out now.
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
            return true;
        }
        delay = std::min(delay * 2, std::chrono::milliseconds(2000));
    }
    return false;
}

void BusClient::run() {
    // A write to a server that just ended fails here (EPIPE), not the app.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const auto lost = [this] {
        lastLoss_ = std::chrono::steady_clock::now().time_since_epoch().count();
        unlink();
        if (connected_.exchange(false) && !stopping_) qCWarning(busLog, "Redis connection lost");
    };
    while (!stopping_) {
        if (!subscriber_ && !relink()) break;
        pollfd fds[3] = {{subscriber_->fd, POLLIN, 0}, {publisher_->fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (stopping_) break;
        if (fds[0].revents) {
            if (redisBufferRead(subscriber_) != REDIS_OK) {
                lost();
                continue;
            }
            void* raw = nullptr;
            int rc;
            while ((rc = redisGetReplyFromReader(subscriber_, &raw)) == REDIS_OK && raw) {
                auto* reply = static_cast<redisReply*>(raw);
                // ["message", channel, payload]
                if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 &&
                    reply->element[2]->type == REDIS_REPLY_STRING)
                    receiver_(std::string(reply->element[2]->str, reply->element[2]->len));
                freeReplyObject(reply);
                raw = nullptr;
            }
            if (rc != REDIS_OK) {
                lost();
                continue;
            }
        }
        if (fds[1].revents) {
            // Replies to PUBLISH (receiver counts) are not looked at.
            if (redisBufferRead(publisher_) != REDIS_OK) {
                lost();
                continue;
            }
            void* raw = nullptr;
            int rc;
            while ((rc = redisGetReplyFromReader(publisher_, &raw)) == REDIS_OK && raw) {
                freeReplyObject(raw);
                raw = nullptr;
            }
            if (rc != REDIS_OK) {
                lost();
                continue;
            }
        }
        if (fds[2].revents) {
            uint64_t count = 0;
            [[maybe_unused]] const auto n = read(wakeFd_, &count, sizeof count);
            std::deque<std::pair<std::string, std::string>> batch;
            {
                std::lock_guard lock(mutex_);
                batch.swap(queue_);
                queuedBytes_ = 0;
            }
            for (const auto& [channel, payload] : batch)
                redisAppendCommand(publisher_, "PUBLISH %b %b", channel.data(), channel.size(),
                                   payload.data(), payload.size());
            int done = 0;
            while (!done)
                if (redisBufferWrite(publisher_, &done) != REDIS_OK) {
                    // Which of them the server took is unknown: all go again
                    // once it is back (a receiver skips an answer it has had).
                    qCWarning(busLog, "%zu publishes not written; sent again after the reconnect",
                              batch.size());
                    {
                        std::lock_guard lock(mutex_);
                        for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                            queuedBytes_ += it->second.size();
                            queue_.push_front(std::move(*it));
                        }
                    }
                    lost();
                    break;
                }
        }
    }
    connected_ = false;
    open_ = false;
}

std::optional<std::chrono::steady_clock::time_point> BusClient::lastLoss() const {
    const std::int64_t at = lastLoss_;
    if (at == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
}

void BusClient::close() {
    open_ = false;
    stopping_ = true;
    connected_ = false;
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    unlink();
}

}  // namespace tavrinox::extensions

#include "extensions/ExtensionBus.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "extensions/ExtensionError.h"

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
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path parent;
    if (runtime && *runtime) {
        parent = runtime;
        checkPrivateFolder(parent);
    } else {
        parent = "/tmp/pilvar-" + std::to_string(getuid());
        makePrivateFolder(parent);
    }
    return parent / "pilvar-extensions";
}

RedisServer::~RedisServer() {
    stop();
}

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
                         "dir " +
                         folder.string() +
                         "\n"
                         "daemonize no\n"
                         "loglevel warning\n"
                         "logfile " +
                         (folder / "server.log").string() + "\n");

    const std::string program = executable.string();
    const std::string configText = config.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(configText.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0)
        throw ExtensionError::other("Cannot launch the extension server " + program + ": " +
                                    std::strerror(rc));
    pid_ = pid;
    writePrivateFile(folder / "server.pid", std::to_string(pid));
}

bool RedisServer::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void RedisServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // A server that does not end within 5 s is killed.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(50'000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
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
    receiver_ = std::move(receiver);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    connected_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

bool BusClient::publish(const std::string& channel, const std::string& payload) {
    if (!connected_) return false;
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(channel, payload);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = write(wakeFd_, &one, sizeof one);
    return true;
}

void BusClient::run() {
    auto lost = [this] {
        if (connected_.exchange(false) && !stopping_) qCWarning(busLog, "Redis connection lost");
    };
    while (!stopping_) {
        pollfd fds[3] = {{subscriber_->fd, POLLIN, 0}, {publisher_->fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (stopping_) break;
        if (fds[0].revents) {
            if (redisBufferRead(subscriber_) != REDIS_OK) {
                lost();
                break;
            }
            void* raw = nullptr;
            while (redisGetReplyFromReader(subscriber_, &raw) == REDIS_OK && raw) {
                auto* reply = static_cast<redisReply*>(raw);
                // ["message", channel, payload]
                if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 &&
                    reply->element[2]->type == REDIS_REPLY_STRING)
                    receiver_(std::string(reply->element[2]->str, reply->element[2]->len));
                freeReplyObject(reply);
                raw = nullptr;
            }
        }
        if (fds[1].revents) {
            // Replies to PUBLISH (receiver counts) are not looked at.
            if (redisBufferRead(publisher_) != REDIS_OK) {
                lost();
                break;
            }
            void* raw = nullptr;
            while (redisGetReplyFromReader(publisher_, &raw) == REDIS_OK && raw) {
                freeReplyObject(raw);
                raw = nullptr;
            }
        }
        if (fds[2].revents) {
            uint64_t count = 0;
            [[maybe_unused]] const auto n = read(wakeFd_, &count, sizeof count);
            std::deque<std::pair<std::string, std::string>> batch;
            {
                std::lock_guard lock(mutex_);
                batch.swap(queue_);
            }
            for (const auto& [channel, payload] : batch)
                redisAppendCommand(publisher_, "PUBLISH %b %b", channel.data(), channel.size(),
                                   payload.data(), payload.size());
            int done = 0;
            while (!done) {
                if (redisBufferWrite(publisher_, &done) != REDIS_OK) {
                    lost();
                    return;
                }
            }
        }
    }
    connected_ = false;
}

void BusClient::close() {
    stopping_ = true;
    connected_ = false;
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    if (publisher_) redisFree(publisher_);
    if (subscriber_) redisFree(subscriber_);
    publisher_ = subscriber_ = nullptr;
}

}  // namespace tavrinox::extensions

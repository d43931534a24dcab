#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

struct redisContext;

namespace tavrinox::extensions {

// Where this run's bus is and the secret that opens it. Handed to our own
// connections and, on an inherited pipe, to the extension processes; never
// put on a command line, into an environment or into a log.
struct BusAddress {
    std::string socketPath;
    std::string secret;
    // The JSON text an extension process reads from descriptor 3.
    std::string handoffText() const;
};

// The folder of this user's bus: pilvar-extensions in the private runtime
// folder (mnemix::privateRuntimeFolder(), where the one-app lock is too).
// Throws when there is none.
std::filesystem::path busFolder();

// The largest message the bus carries (the server refuses a longer
// command and drops its sender); the app answers a longer answer with an
// error instead.
inline constexpr std::size_t busMessageLimit = 8 * 1024 * 1024;

// Debian's redis-server, started for this run only: no TCP listener, a Unix
// socket only the user can open, a fresh password, nothing kept on disk. The
// configuration (which holds the password) is a 0600 file in a fresh 0700
// folder, so the secret never shows in /proc. A server or socket that a
// killed run left in that folder is cleared first. The server is started
// from a thread of its own that lives as long as it does, so the kernel
// ends it when this process dies (the parent-death signal follows the
// thread that forked).
class RedisServer {
public:
    RedisServer() = default;
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    // What ended the server ("status 1", "signal 9", "cannot start: ...")
    // and whether it ended within 10 s of its start (or never started).
    using EndHandler = std::function<void(const std::string& cause, bool shortLived)>;

    // Throws ExtensionError when it cannot be launched.
    void start(const std::filesystem::path& executable, const std::filesystem::path& folder);
    // From now on each end of the server is told to `onEnd` (on the
    // watcher's thread), and launchAgain() starts it on the same socket
    // with the same password, so every client can come back.
    void keepRunning(EndHandler onEnd);
    // Any thread. Starts an ended server again; nothing while one runs.
    void launchAgain();
    // False once the child has ended and no new one runs yet.
    bool running() const { return pid_ > 0; }
    // SIGTERM, SIGKILL after a short grace, and removes the folder.
    void stop();
    pid_t pid() const { return pid_; }
    const BusAddress& address() const { return address_; }

private:
    void watch(std::string program, std::string config);

    std::atomic<pid_t> pid_{-1};
    std::atomic<bool> keepRunning_{false};
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
    std::mutex mutex_;
    std::condition_variable changed_;
    EndHandler onEnd_;
    bool launchWanted_ = false;
    // Set by the watcher once the first launch succeeded or failed.
    bool launched_ = false;
    int launchError_ = 0;
    std::filesystem::path folder_;
    BusAddress address_;
};

// The app's two connections (publisher and subscriber) on one thread of
// their own. The subscriber listens on one channel; publishing may be
// called from any thread and never waits for the server. A lost connection
// is made again, a little less often each failed try.
class BusClient {
public:
    using Receiver = std::function<void(const std::string& payload)>;

    BusClient();
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    // Connects the publisher, then the subscriber, each up to attempts + 1
    // tries retryDelay apart (alive, when given, says whether the server is
    // still there worth waiting for), subscribes to the channel and starts
    // the thread. Throws ExtensionError with the last failure.
    void open(const BusAddress& address, const std::string& channel, Receiver receiver, int attempts = 20,
              std::chrono::milliseconds retryDelay = std::chrono::milliseconds(250),
              std::function<bool()> alive = {});
    // Queues a PUBLISH, also while a lost connection is made again (the
    // queue goes out once it is back); false before open(), after close()
    // and when the queue already holds `queueLimit` bytes.
    bool publish(const std::string& channel, const std::string& payload);
    static constexpr std::size_t queueLimit = 4 * busMessageLimit;
    bool connected() const { return connected_; }
    // When the connection was last lost (steady clock); none yet.
    std::optional<std::chrono::steady_clock::time_point> lastLoss() const;
    // Ends the thread and closes both connections.
    void close();

private:
    redisContext* connect(const BusAddress& address, int attempts, std::chrono::milliseconds retryDelay,
                          const std::function<bool()>& alive);
    bool link();
    void unlink();
    bool relink();
    void run();

    BusAddress address_;
    std::string channel_;
    redisContext* publisher_ = nullptr;
    redisContext* subscriber_ = nullptr;
    Receiver receiver_;
    std::thread thread_;
    int wakeFd_ = -1;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> open_{false};
    // Nanoseconds since the steady clock's epoch; 0 for never.
    std::atomic<std::int64_t> lastLoss_{0};
    std::mutex mutex_;
    std::deque<std::pair<std::string, std::string>> queue_;
    std::size_t queuedBytes_ = 0;
};

// Opens one authenticated connection; throws ExtensionError.
redisContext* connectToBus(const BusAddress& address);

}  // namespace tavrinox::extensions

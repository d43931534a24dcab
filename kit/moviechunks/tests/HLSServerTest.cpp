// test-labels: threads
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "EventLoop.h"
#include "LogCapture.h"
#include "LoopbackHttp.h"
#include "OtherUser.h"
#include "moviechunks/HLSServer.h"
#include "platform/UniqueFd.h"

using namespace mnemix;
using testsupport::HttpReply;
using testsupport::httpRequest;
namespace fs = std::filesystem;

namespace {

std::string text(const Data& data) {
    return std::string(data.begin(), data.end());
}

// A cloud stand-in: counts its calls; each call can be held until released
// and then answers with bytes or fails.
struct FakeCloud {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    bool fail = false;
    bool held = false;
    std::size_t finished = 0;
    std::string content = "segment from the cloud";

    Data fetch(const std::string& path) {
        std::unique_lock lock(mutex);
        calls.push_back(path);
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
        ++finished;
        if (fail) throw std::runtime_error("404");
        return Data(content.begin(), content.end());
    }
    // Every fetch has returned: nothing touches this object any more.
    bool idle() {
        std::lock_guard lock(mutex);
        return finished == calls.size();
    }
    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }
    void setFail(bool value) {
        std::lock_guard lock(mutex);
        fail = value;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::string call(std::size_t index) {
        std::lock_guard lock(mutex);
        return calls.at(index);
    }
};

class HLSServerTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    // Fetches outlive their requests; the cloud they call must outlive them.
    void TearDown() override {
        cloud.release();
        EXPECT_TRUE(testsupport::spinUntil([&] { return cloud.idle(); }));
    }

    void start(std::chrono::milliseconds timeout = HLSMnemixServer::defaultRequestTimeout,
               std::chrono::milliseconds readDeadline = HLSMnemixServer::defaultReadDeadline) {
        server.reset();
        server = std::make_unique<HLSMnemixServer>(
            root(), std::nullopt, [this](const std::string& path) { return cloud.fetch(path); },
            [this](const Data& stored) {
                ++keyCalls;
                if (text(stored) == "bad key") throw std::runtime_error("cannot open");
                return Data{'K', ':', stored.front()};
            },
            timeout, readDeadline);
        ASSERT_TRUE(server->ready()) << server->failure();
    }

    std::string root() const { return folder.path().toStdString(); }

    void write(const std::string& relative, const std::string& content) {
        const fs::path path = fs::path(root()) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // The secret prefix followed by `relative`.
    std::string target(const std::string& relative) const {
        const std::string base = server->baseAddress();
        return base.substr(base.find('/', 7)) + "/" + relative;
    }

    HttpReply get(const std::string& relative) {
        return httpRequest(server->port(), "GET", target(relative));
    }

    // A connection of this user to the server, with `bytes` sent.
    platform::UniqueFd connected(const std::string& bytes) {
        platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server->port());
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        return fd;
    }
    // The start of a request that goes on with a header line of its own.
    std::string halfRequest() const {
        return "GET " + target("rec/movie-high-8x8.m3u8") +
               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\nX-Slow: ";
    }

    QTemporaryDir folder;
    FakeCloud cloud;
    std::atomic<int> keyCalls{0};
    std::unique_ptr<HLSMnemixServer> server;
};

}  // namespace

TEST_F(HLSServerTest, ServesHLSFilesAsBinaryAndKeysThroughTheCallback) {
    write("rec/_segs_/movie-high-8x8/seg00000.m4s", std::string("\x00\x01segment", 9));
    write("rec/_segs_/movie-high-8x8/init.mp4", "init");
    write("rec/_segs_/enc.key", "stored key");
    write("other/enc.key", "xkey");

    const HttpReply segment = get("rec/_segs_/movie-high-8x8/seg00000.m4s");
    EXPECT_EQ(segment.status, 200);
    EXPECT_EQ(segment.body, std::string("\x00\x01segment", 9));
    EXPECT_EQ(segment.header("Content-Type"), "binary/octet-stream");
    EXPECT_EQ(get("rec/_segs_/movie-high-8x8/init.mp4").body, "init");

    for (const auto& [path, expected] :
         {std::pair{"rec/_segs_/enc.key", "K:s"}, std::pair{"other/enc.key", "K:x"}}) {
        const HttpReply key = get(path);
        EXPECT_EQ(key.status, 200) << path;
        EXPECT_EQ(key.body, expected) << path;
        EXPECT_EQ(key.header("Content-Type"), "binary/octet-stream");
    }
    write("rec/_segs_/enc.key", "bad key");
    EXPECT_EQ(get("rec/_segs_/enc.key").status, 500) << "a failing key callback";
    EXPECT_EQ(cloud.count(), 0u);
}

TEST_F(HLSServerTest, PlaylistsGetAZeroTargetDurationOfOne) {
    struct Case {
        const char* name;
        std::string stored;
        std::string served;
    };
    const Case cases[] = {
        {"zero", "#EXTM3U\n#EXT-X-TARGETDURATION:0\n#EXTINF:0.2,\n",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.2,\n"},
        {"ten", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"},
        {"carriage return", "#EXT-X-TARGETDURATION:0\r\n", "#EXT-X-TARGETDURATION:0\r\n"},
        {"twice", "#EXT-X-TARGETDURATION:0\n#EXT-X-TARGETDURATION:0\n",
         "#EXT-X-TARGETDURATION:1\n#EXT-X-TARGETDURATION:1\n"},
    };
    for (const auto& c : cases) {
        write("rec/movie-high-8x8.m3u8", c.stored);
        const HttpReply reply = get("rec/movie-high-8x8.m3u8");
        EXPECT_EQ(reply.status, 200) << c.name;
        EXPECT_EQ(reply.body, c.served) << c.name;
        EXPECT_EQ(reply.header("Content-Type"), "binary/octet-stream") << c.name;
    }
    write("rec/movie-high-8x8.m3u8", "#EXTM3U\n\xff\xfe\n");
    EXPECT_EQ(get("rec/movie-high-8x8.m3u8").status, 500) << "not UTF-8";
}

TEST_F(HLSServerTest, ConcurrentRequestsShareOneFetchThatWritesTheFile) {
    cloud.hold();
    HttpReply first, second;
    std::thread a([&] { first = get("rec/_segs_/movie-high-8x8/seg00007.m4s"); });
    std::thread b([&] { second = get("rec/_segs_/movie-high-8x8/seg00007.m4s"); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return cloud.count() == 1; }));
    // A slow cloud: the second request arrives while the first fetch runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cloud.release();
    a.join();
    b.join();

    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(first.body, "segment from the cloud");
    EXPECT_EQ(second.body, "segment from the cloud");
    ASSERT_EQ(cloud.count(), 1u);
    EXPECT_EQ(cloud.call(0), "/rec/_segs_/movie-high-8x8/seg00007.m4s") << "the path below the folder";
    std::ifstream stored(fs::path(root()) / "rec/_segs_/movie-high-8x8/seg00007.m4s");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "segment from the cloud")
        << "parents created, file kept";

    EXPECT_EQ(get("rec/_segs_/movie-high-8x8/seg00007.m4s").status, 200);
    EXPECT_EQ(cloud.count(), 1u) << "served from the disk afterwards";
}

TEST_F(HLSServerTest, AFailedFetchFailsEveryWaiterAndTheNextRequestTriesAgain) {
    cloud.setFail(true);
    cloud.hold();
    HttpReply first, second;
    std::thread a([&] { first = get("rec/_segs_/movie-half-4x4/seg00001.m4s"); });
    std::thread b([&] { second = get("rec/_segs_/movie-half-4x4/seg00001.m4s"); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return cloud.count() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cloud.release();
    a.join();
    b.join();
    EXPECT_EQ(first.status, 500);
    EXPECT_EQ(second.status, 500);
    EXPECT_EQ(first.body, "");
    EXPECT_EQ(cloud.count(), 1u) << "one fetch for both";
    EXPECT_FALSE(fs::exists(fs::path(root()) / "rec/_segs_/movie-half-4x4/seg00001.m4s"));

    cloud.setFail(false);
    EXPECT_EQ(get("rec/_segs_/movie-half-4x4/seg00001.m4s").status, 200);
    EXPECT_EQ(cloud.count(), 2u) << "the failed entry was removed";
}

TEST_F(HLSServerTest, ARequestThatWaitsTooLongFailsWhileTheFetchGoesOn) {
    start(std::chrono::milliseconds(200));
    cloud.hold();
    EXPECT_EQ(get("rec/_segs_/movie-high-8x8/seg00003.m4s").status, 500);
    cloud.release();
    const fs::path file = fs::path(root()) / "rec/_segs_/movie-high-8x8/seg00003.m4s";
    ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(file); }));
    EXPECT_EQ(get("rec/_segs_/movie-high-8x8/seg00003.m4s").status, 200);
    EXPECT_EQ(cloud.count(), 1u);
}

TEST_F(HLSServerTest, ReleasingTheServerEndsWaitingRequests) {
    cloud.hold();
    HttpReply reply;
    std::thread waiting([&] { reply = get("rec/_segs_/movie-high-8x8/seg00004.m4s"); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return cloud.count() == 1; }));
    server.reset();
    waiting.join();
    EXPECT_EQ(reply.status, 500);
    cloud.release();
    // The fetch is no request's child: it still writes its file.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return fs::exists(fs::path(root()) / "rec/_segs_/movie-high-8x8/seg00004.m4s"); }));
}

TEST_F(HLSServerTest, RefusesWhatIsNoHLSFileOfTheFolderWithoutFetching) {
    write("app.db", "database");
    write("rec/movie-high-8x8.mov", "movie");
    write("rec/init.mp4", "not below _segs_");
    write("rec/_segs_/movie-high-8x8/seg00000.m4s", "segment");
    write("secret.m3u8", "outside");
    fs::rename(fs::path(root()) / "secret.m3u8", fs::path(root()).parent_path() / "pilvar-hls-outside.m3u8");
    const std::string outside = "../pilvar-hls-outside.m3u8";

    struct Case {
        const char* name;
        std::string method;
        std::string target;
        int status;
    };
    const std::string secret = target("");
    const Case cases[] = {
        {"a database", "GET", target("app.db"), 404},
        {"a movie", "GET", target("rec/movie-high-8x8.mov"), 404},
        {"an mp4 outside _segs_", "GET", target("rec/init.mp4"), 404},
        {"a folder (no listing)", "GET", target("rec/_segs_/movie-high-8x8/"), 404},
        {"the root", "GET", secret, 404},
        {"a parent component", "GET", target("a/../../x.m3u8"), 500},
        {"a parent component, escaped", "GET", target("a/%2e%2e/%2E%2E/x.m3u8"), 500},
        {"out of the folder", "GET", target(outside), 500},
        {"no secret", "GET", "/rec/_segs_/movie-high-8x8/seg00000.m4s", 404},
        {"another secret", "GET", "/00000000000000000000000000000000/rec/_segs_/movie-high-8x8/seg00000.m4s",
         404},
        {"the secret without a slash", "GET", secret.substr(0, secret.size() - 1), 404},
        {"HEAD", "HEAD", target("rec/_segs_/movie-high-8x8/seg00000.m4s"), 404},
        {"POST", "POST", target("rec/_segs_/movie-high-8x8/seg00000.m4s"), 404},
        {"PUT", "PUT", target("rec/_segs_/movie-high-8x8/seg00009.m4s"), 404},
    };
    for (const auto& c : cases) {
        const HttpReply reply = httpRequest(server->port(), c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, "") << c.name;
    }
    EXPECT_EQ(cloud.count(), 0u) << "none of them reaches the cloud";
    EXPECT_FALSE(fs::exists(fs::path(root()) / "x.m3u8"));
    fs::remove(fs::path(root()).parent_path() / "pilvar-hls-outside.m3u8");
}

TEST_F(HLSServerTest, OnlyLoopbackHostNamesAtItsPortAreServed) {
    write("rec/movie-high-8x8.m3u8", "#EXTM3U\n");
    const std::string port = std::to_string(server->port());
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LocalHost:" + port, 200},
        {"[::1]:" + port, 200},
        {"rebound.example:" + port, 403},
        {"127.0.0.1:1", 403},
        {"127.0.0.1", 403},
        {"", 403},
    };
    for (const auto& c : cases) {
        const HttpReply reply = httpRequest(server->port(), "GET", target("rec/movie-high-8x8.m3u8"), c.host);
        EXPECT_EQ(reply.status, c.status) << "Host: " << c.host;
    }
    const HttpReply missing = httpRequest(server->port(), "GET", target("rec/seg.m4s"), "evil:" + port);
    EXPECT_EQ(missing.status, 403);
    EXPECT_EQ(cloud.count(), 0u);
}

TEST_F(HLSServerTest, ListensOnBothLoopbackAddresses) {
    write("rec/movie-high-8x8.m3u8", "#EXTM3U\n");
    EXPECT_EQ(httpRequest(server->port(), "GET", target("rec/movie-high-8x8.m3u8"), std::nullopt, "127.0.0.1")
                  .status,
              200);
    platform::UniqueFd probe(::socket(AF_INET6, SOCK_STREAM, 0));
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_EQ(
        httpRequest(server->port(), "GET", target("rec/movie-high-8x8.m3u8"), std::nullopt, "::1").status,
        200);
}

TEST_F(HLSServerTest, AnotherUsersRequestIsRefused) {
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root and runuser";
#if defined(PILVAR_THREAD_SANITIZER)
    // ThreadSanitizer ends a process that starts threads after a fork
    // (QProcess); the AddressSanitizer run covers this test.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    write("rec/movie-high-8x8.m3u8", "#EXTM3U\n");
    testsupport::LogCapture logs;
    // Closed as it is taken on: no answer at all, not even a refusal.
    const auto other = testsupport::startPythonAsOtherUser(
        "import http.client, sys\n"
        "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
        "try:\n"
        "    c.request('GET', sys.argv[2])\n"
        "    print(c.getresponse().status)\n"
        "except (http.client.RemoteDisconnected, ConnectionError):\n"
        "    print('closed')\n",
        {QString::number(server->port()), QString::fromStdString(target("rec/movie-high-8x8.m3u8"))});
    ASSERT_TRUE(testsupport::spinUntil([&] { return other->state() == QProcess::NotRunning; },
                                       testsupport::hangGuard));
    EXPECT_EQ(other->readAllStandardOutput().trimmed().toStdString(), "closed");
    EXPECT_EQ(get("rec/movie-high-8x8.m3u8").status, 200) << "this user's requests still pass";
    EXPECT_TRUE(logs.contains("HLSMnemixServer refused a connection: its socket belongs to user " +
                              std::to_string(testsupport::otherUserId)));
}

// Another user holding 64 requests open half-way stalls nobody: each of
// its connections is closed at once, and this user's requests are answered
// while they are held; one of this user's own stalled requests ends at the
// read deadline.
TEST_F(HLSServerTest, StrangersHalfRequestsNeverStallTheUsersOnes) {
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root and runuser";
#if defined(PILVAR_THREAD_SANITIZER)
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    // A read deadline no run reaches: a request stalled behind the
    // stranger's would wait for it, and a stranger's connection closed by
    // the time the script looks was closed for being a stranger's.
    start(HLSMnemixServer::defaultRequestTimeout, std::chrono::minutes(10));
    write("rec/movie-high-8x8.m3u8", "#EXTM3U\n");
    // Opens 64 connections, sends each the start of a request, then holds
    // them until stdin closes; prints how many the server had closed by
    // then.
    const auto other = testsupport::startPythonAsOtherUser(
        "import socket, sys, select\n"
        "held = []\n"
        "for _ in range(64):\n"
        "    s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "    try:\n"
        "        s.sendall(b'GET /' + sys.argv[2].encode() + b' HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n')\n"
        "    except OSError:\n"
        "        pass\n"
        "    held.append(s)\n"
        "print('held', flush=True)\n"
        "sys.stdin.read()\n"
        "closed = 0\n"
        "for s in held:\n"
        "    s.settimeout(0.5)\n"
        "    try:\n"
        "        closed += s.recv(1) == b''\n"
        "    except socket.timeout:\n"
        "        pass\n"
        "    except OSError:\n"
        "        closed += 1\n"
        "print('closed', closed, flush=True)\n",
        {QString::number(server->port()), QString::fromStdString(target("rec/movie-high-8x8.m3u8"))});
    ASSERT_TRUE(testsupport::spinUntil([&] { return other->canReadLine(); }, testsupport::hangGuard));
    EXPECT_EQ(other->readLine().trimmed().toStdString(), "held");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(get("rec/movie-high-8x8.m3u8").status, 200) << "request " << i;
    other->closeWriteChannel();
    ASSERT_TRUE(testsupport::spinUntil([&] { return other->state() == QProcess::NotRunning; },
                                       testsupport::hangGuard));
    EXPECT_EQ(other->readAllStandardOutput().trimmed().toStdString(), "closed 64");

    // This user's own stalled request is ended by the read deadline.
    start();
    platform::UniqueFd own(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server->port());
    ASSERT_EQ(::connect(own.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string half = "GET / HTTP/1.1\r\n";
    ASSERT_GT(::send(own.get(), half.data(), half.size(), MSG_NOSIGNAL), 0);
    char byte;
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            const ssize_t n = ::recv(own.get(), &byte, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        testsupport::hangGuard));
}

// This user's own unfinished requests and huge headers hold no worker: 64
// connections sending a header a byte a second and three 16 MiB headers in
// parallel, and a real request beside them is answered while the slow ones
// are still held; the huge headers are refused long before their end.
TEST_F(HLSServerTest, HalfRequestsAndHugeHeadersHoldNoWorker) {
    // Held all through the test: only the gatherer's hold is looked at here.
    start(HLSMnemixServer::defaultRequestTimeout, std::chrono::minutes(10));
    write("rec/movie-high-8x8.m3u8", "#EXTM3U\n");
    std::vector<platform::UniqueFd> slow;
    for (int i = 0; i < 64; ++i) slow.push_back(connected(halfRequest()));
    std::atomic<bool> stopTrickling{false};
    std::thread trickler([&] {
        while (!stopTrickling) {
            for (const auto& fd : slow) ::send(fd.get(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && !stopTrickling; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    constexpr std::size_t huge = 16 << 20;
    std::vector<std::future<std::pair<std::size_t, std::string>>> hugeHeaders;
    for (int i = 0; i < 3; ++i)
        hugeHeaders.push_back(std::async(std::launch::async, [&] {
            platform::UniqueFd fd = connected(halfRequest());
            const std::string chunk(64 * 1024, 'a');
            std::size_t sent = 0;
            while (sent < huge) {
                const ssize_t n = ::send(fd.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += std::size_t(n);
            }
            char answer[64] = {};
            const ssize_t n = ::recv(fd.get(), answer, sizeof answer - 1, 0);
            return std::make_pair(sent, std::string(answer, std::size_t(std::max<ssize_t>(n, 0))));
        }));

    auto real = std::async(std::launch::async, [&] { return get("rec/movie-high-8x8.m3u8"); });
    // A hang guard: the request is answered in moments.
    const bool answered = real.wait_for(testsupport::hangGuard) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the real request waits behind the unfinished ones";
    std::size_t held = 0;
    for (const auto& fd : slow) {
        char byte;
        const ssize_t n = ::recv(fd.get(), &byte, 1, MSG_DONTWAIT);
        held += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    EXPECT_EQ(held, slow.size()) << "the unfinished requests are still held";
    stopTrickling = true;
    trickler.join();
    slow.clear();  // frees the workers an unguarded server gave them
    if (answered) {
        EXPECT_EQ(real.get().status, 200);
    }
    for (auto& header : hugeHeaders) {
        ASSERT_EQ(header.wait_for(testsupport::hangGuard), std::future_status::ready);
        const auto [sent, answer] = header.get();
        EXPECT_LT(sent, huge) << "the header was read to its end";
        if (!answer.empty()) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer;
        }
    }
}

// A header that comes a byte at a time ends at the read deadline with 408,
// however steadily its bytes come.
TEST_F(HLSServerTest, ASlowHeaderEndsAtTheReadDeadline) {
    write("rec/movie-high-8x8.m3u8", "#EXTM3U\n");
    const platform::UniqueFd fd = connected(halfRequest());
    std::string answer;
    const bool ended = testsupport::spinUntil(
        [&] {
            char buffer[256];
            const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) answer.append(buffer, std::size_t(n));
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n <= 0;
            // Nothing back yet: the next byte, as a slow client sends it.
            ::send(fd.get(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return false;
        },
        testsupport::hangGuard);
    EXPECT_TRUE(ended) << "the connection is held past the deadline";
    EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
    EXPECT_EQ(get("rec/movie-high-8x8.m3u8").status, 200);
}

TEST(HLSServer, APortThatCannotBeBoundLeavesTheServerNotReady) {
    const std::uint16_t port = reservePort();
    EXPECT_GT(port, 0);
    platform::UniqueFd taken(::socket(AF_INET, SOCK_STREAM, 0));
    int yes = 1;
    ::setsockopt(taken.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken.get(), 1), 0);

    QTemporaryDir folder;
    HLSMnemixServer server(folder.path().toStdString(), port, {}, {});
    EXPECT_FALSE(server.ready());
    EXPECT_EQ(server.failure(), "cannot listen on 127.0.0.1:" + std::to_string(port));
}

TEST(HLSServer, TheListingIsSortedEscapedAndMarksFolders) {
    QTemporaryDir folder;
    const fs::path root = folder.path().toStdString();
    fs::create_directories(root / "_segs_");
    std::ofstream(root / "b.m3u8") << "";
    std::ofstream(root / "A<b>&\"q\".txt") << "";
    EXPECT_EQ(MnemixHTTPHandler::directoryListing(root.string()),
              "<ul><li><a href=\"..\">..</li>"
              "<li><a href=\"A&lt;b&gt;&amp;&quot;q&quot;.txt\">A&lt;b&gt;&amp;&quot;q&quot;.txt</a></li>"
              "<li><a href=\"_segs_/\">_segs_</a></li>"
              "<li><a href=\"b.m3u8\">b.m3u8</a></li></ul>");
}

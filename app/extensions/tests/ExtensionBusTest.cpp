// test-labels: threads
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "EventLoop.h"
#include "ExtensionTestFiles.h"
#include "HangGuard.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "OtherUser.h"
#include "extensions/ExtensionManager.h"
#include "extensions/ExtensionProcess.h"
#include "monitor/ApplicationMonitor.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tavrinox::extensions;

using extensiontest::readFile;
using testsupport::spinUntil;

namespace {

bool alive(pid_t pid) {
    return kill(pid, 0) == 0;
}

// The resources folder as the install has it.
class ExtensionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        resources = root / "resources";
        extensiontest::makeResources(resources, PILVAR_TEST_FIXTURES);
    }
    ExtensionManager::Configuration configuration() const {
        ExtensionManager::Configuration c;
        c.resources = resources;
        return c;
    }
    // An extension folder holding the fixture as main.py and pilvar.py.
    fs::path extensionFolder(const std::string& fixture) {
        const fs::path folder = root / ("ext-" + fixture);
        fs::create_directories(folder);
        fs::copy_file(fs::path(PILVAR_TEST_FIXTURES) / fixture, folder / "main.py");
        fs::copy_file(resources / "pilvar.py", folder / "pilvar.py");
        return folder;
    }

    QTemporaryDir dir;
    fs::path root;
    fs::path resources;
};

// Reads merged output lines until one equals `line` (or the process ends).
bool waitForLine(QProcess& process, const QByteArray& line, QByteArray& seen) {
    const auto end = std::chrono::steady_clock::now() + testsupport::hangGuard;
    while (std::chrono::steady_clock::now() < end) {
        if (seen.split('\n').contains(line)) return true;
        if (process.state() == QProcess::NotRunning) return false;
        process.waitForReadyRead(200);
        seen += process.readAll();
    }
    return false;
}

TEST_F(ExtensionBusTest, PythonExtensionSpeaksTheMessageTable) {
    ExtensionManager manager(configuration());
    manager.start();
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<std::string>>> calls;
    manager.setExtensionAPIHandler([&](const std::string& extensionID, const std::string& method,
                                       const std::optional<std::string>& data) -> std::optional<json> {
        {
            std::lock_guard lock(mutex);
            calls.emplace_back(method, data);
        }
        EXPECT_EQ(extensionID, "EXT-1");
        if (method == "test.notFound") throw ExtensionError::notFound("x");
        if (method == "test.none") return std::nullopt;
        if (method == "test.echo") return json{{"data", data ? json(*data) : json(nullptr)}};
        throw ExtensionError(ExtensionError::Kind::unsupported);
    });

    QProcess process;
    const fs::path folder = extensionFolder("bus_table.py");
    ASSERT_TRUE(startInterpreter(process, manager.interpreterPath(), folder / "main.py", "EXT-1",
                                 *manager.busAddress()))
        << process.errorString().toStdString();
    QByteArray output;
    ASSERT_TRUE(waitForLine(process, "ready", output)) << output.toStdString();

    // The process sees exactly its two variables, and the secret is on no
    // command line or environment of the extension or the server.
    const std::string environ = readFile("/proc/" + std::to_string(process.processId()) + "/environ");
    EXPECT_EQ(environ, std::string("EXTENSION_ID=EXT-1\0REDIS_PORT=6381\0", 35));
    const std::string secret = manager.busAddress()->secret;
    EXPECT_EQ(secret.size(), 64u);
    for (const fs::path& proc :
         {fs::path("/proc") / std::to_string(process.processId()), fs::path("/proc/self")}) {
        EXPECT_EQ(readFile(proc / "cmdline").find(secret), std::string::npos);
        EXPECT_EQ(readFile(proc / "environ").find(secret), std::string::npos);
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos) << entry.path();
        }
    }

    // The broadcasts, each with its epoch: application events count from 2001.
    mnemix::AppBroadcastInfo app;
    app.pid = 42;
    app.isActive = true;
    app.timestamp = mnemix::Date::fromTimeIntervalSince1970(1'700'000'000.0);
    manager.publish(
        systemChannel,
        json{{"event", "applicationDidActivate"}, {"origin", "app"}, {"data", json::parse(app.json().dump())}}
            .dump());
    Message position;
    position.event = "positionDidChange";
    position.data = json{{"position", 1'700'000'000LL * 600}, {"timestamp", 1'700'000'000.0}};
    manager.publish(position, uiChannel);

    ASSERT_TRUE(process.waitForFinished(testsupport::hangGuardMs));
    output += process.readAll();
    const auto lines = output.trimmed().split('\n');
    const json results = json::parse(lines.last().toStdString(), nullptr, false);
    ASSERT_TRUE(results.is_object()) << output.toStdString();

    const json raw = results["raw"];
    EXPECT_EQ(raw["origin"], "app");
    EXPECT_EQ(raw["extensionID"], "EXT-1");
    EXPECT_FALSE(raw.contains("event"));
    EXPECT_EQ(raw["data"], json({{"data", "{\"k\":1}"}}));
    EXPECT_EQ(results["abc"], json({{"data", "\"abc\""}}));  // the 5 bytes of the JSON text
    EXPECT_EQ(results["null"], json({{"data", "null"}}));
    EXPECT_EQ(results["none"], "OK");
    EXPECT_EQ(results["unknown"], "unsupported");
    EXPECT_EQ(results["extensionFamily"], "unsupported");
    EXPECT_EQ(results["notFound"], "notFound(\"x\")");
    EXPECT_EQ(results["last"], json({{"data", "\"last\""}}));

    const json system = results["broadcasts"]["system"];
    EXPECT_EQ(system["event"], "applicationDidActivate");
    EXPECT_DOUBLE_EQ(system["data"]["timestamp"].get<double>(), 1'700'000'000.0 - appBroadcastEpochOffset);
    const json ui = results["broadcasts"]["ui"];
    EXPECT_EQ(ui["event"], "positionDidChange");
    EXPECT_EQ(ui["origin"], "app");
    EXPECT_DOUBLE_EQ(ui["data"]["timestamp"].get<double>(), 1'700'000'000.0);

    // Only the answered requests reached the handler: not the one without a
    // response id, the app's own, the array or the numeric extension id.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard lock(mutex);
    std::vector<std::string> methods;
    for (const auto& [method, data] : calls) {
        methods.push_back(method);
        if (data) {
            EXPECT_EQ(data->find("no-response-id"), std::string::npos);
            EXPECT_EQ(data->find("numeric"), std::string::npos);
            EXPECT_NE(*data, "\"app\"");
        }
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"test.echo", "test.echo", "test.echo", "test.none",
                                                 "nosuch.method", "test.notFound", "test.echo"}));
    manager.shutdown();
}

// Reads merged output lines until one satisfies `wanted` (or the process
// ends); the lines before `from` in `seen` are not looked at.
bool waitForOutput(QProcess& process, const std::function<bool(const QByteArray&)>& wanted, QByteArray& seen,
                   qsizetype from, int ms = testsupport::hangGuardMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& line : seen.mid(from).split('\n'))
            if (wanted(line)) return true;
        if (process.state() == QProcess::NotRunning) return false;
        process.waitForReadyRead(200);
        seen += process.readAll();
    }
    return false;
}

// `levels` arrays around a number.
std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + "1" +
           std::string(static_cast<std::size_t>(levels), ']');
}

pid_t serverPid(const fs::path& folder) {
    std::ifstream in(folder / "server.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// What one extension may put on the bus, an answer too large for it, or
// the server's death never cuts the app or the other extensions off: after
// each, the same extension process's next request is answered.
TEST_F(ExtensionBusTest, TheBusSurvivesWhatAnExtensionOrTheServerDoes) {
    ExtensionManager manager(configuration());
    manager.start();
    manager.setExtensionAPIHandler([](const std::string&, const std::string& method,
                                      const std::optional<std::string>& data) -> std::optional<json> {
        if (method == "test.echo") return json{{"data", data ? json(*data) : json(nullptr)}};
        if (method == "test.big") return json{{"rows", std::string(busMessageLimit + 1, 'x')}};
        throw ExtensionError(ExtensionError::Kind::unsupported);
    });
    QProcess asker;
    ASSERT_TRUE(startInterpreter(asker, manager.interpreterPath(), extensionFolder("asker.py") / "main.py",
                                 "ASKER", *manager.busAddress()));
    QByteArray output;
    ASSERT_TRUE(waitForLine(asker, "ready", output)) << output.toStdString();
    const qint64 askerPid = asker.processId();
    const BusAddress address = *manager.busAddress();
    const fs::path folder = fs::path(address.socketPath).parent_path();

    // A misbehaving extension's own connection.
    const auto publishRaw = [&](const std::vector<std::string>& payloads) {
        redisContext* rogue = connectToBus(address);
        for (const auto& payload : payloads)
            redisAppendCommand(rogue, "PUBLISH messages %b", payload.data(), payload.size());
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            void* reply = nullptr;
            if (redisGetReply(rogue, &reply) != REDIS_OK) break;  // the server may drop it
            freeReplyObject(reply);
        }
        redisFree(rogue);
    };
    const auto request = [](const std::string& data) {
        return R"({"event":"test.echo","origin":"extension","extensionID":"ROGUE","responseID":"r1","data":)" +
               data + "}";
    };
    // Once the app answers again (its own connection may have been dropped
    // and made anew): the innocent extension asks only then.
    const auto appAnswers = [&] {
        const auto end = std::chrono::steady_clock::now() + testsupport::hangGuard;
        for (int probe = 0; std::chrono::steady_clock::now() < end; ++probe) {
            redisContext* listener = connectToBus(address);
            freeReplyObject(redisCommand(listener, "SUBSCRIBE messages"));
            const timeval wait{2, 0};
            redisSetTimeout(listener, wait);
            const std::string id = "probe-" + std::to_string(probe);
            const std::string ask =
                R"({"event":"test.echo","origin":"extension","extensionID":"PROBE","responseID":")" + id +
                "\"}";
            redisContext* sender = connectToBus(address);
            freeReplyObject(redisCommand(sender, "PUBLISH messages %b", ask.data(), ask.size()));
            redisFree(sender);
            bool answered = false;
            void* raw = nullptr;
            while (!answered && redisGetReply(listener, &raw) == REDIS_OK) {
                auto* reply = static_cast<redisReply*>(raw);
                if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3) {
                    const json message = json::parse(
                        std::string(reply->element[2]->str, reply->element[2]->len), nullptr, false);
                    answered = message.is_object() && message.value("responseID", "") == id &&
                               message.value("origin", "") == "app";
                }
                freeReplyObject(reply);
            }
            redisFree(listener);
            if (answered) return true;
        }
        return false;
    };
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Case> cases{
        {"a request nested 100,000 deep", [&] { publishRaw({request(nested(100'000))}); }},
        {"a request nested 1,000 deep", [&] { publishRaw({request(nested(1'000))}); }},
        {"a 50 MB publish", [&] { publishRaw({request('"' + std::string(50 << 20, 'a') + '"')}); }},
        {"2,000 publishes of 100 KB",
         [&] {
             publishRaw(std::vector<std::string>(2000, request('"' + std::string(100 << 10, 'b') + '"')));
         }},
        {"an answer larger than the bus carries",
         [&] {
             const qsizetype from = output.size();
             asker.write("test.big x\n");
             EXPECT_TRUE(waitForOutput(
                 asker,
                 [](const QByteArray& line) {
                     return line.startsWith("error ") && line.contains("is larger than the bus carries");
                 },
                 output, from))
                 << output.mid(from).left(2000).toStdString();
         }},
        {"the server killed",
         [&] {
             const pid_t before = serverPid(folder);
             ASSERT_GT(before, 0);
             kill(before, SIGKILL);
             // The restart is the main thread's to time.
             spinUntil([&] { return serverPid(folder) != before && manager.isConnected(); });
             EXPECT_NE(serverPid(folder), before);
             EXPECT_EQ(manager.busAddress()->socketPath, address.socketPath);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        ASSERT_TRUE(appAnswers());
        const std::string text = "after-" + std::to_string(++n);
        const qsizetype from = output.size();
        asker.write(QByteArray::fromStdString("test.echo " + text + "\n"));
        const QByteArray expected = QByteArray::fromStdString(R"(answer {"data": "\")" + text + R"(\""})");
        EXPECT_TRUE(waitForOutput(
            asker, [&](const QByteArray& line) { return line == expected; }, output, from))
            << output.mid(from).left(2000).toStdString();
        EXPECT_EQ(asker.state(), QProcess::Running);
        EXPECT_EQ(asker.processId(), askerPid);
    }
    EXPECT_TRUE(manager.isConnected());
    asker.kill();
    asker.waitForFinished();
    manager.shutdown();
}

// The server killed between a request and its answer: the extension's
// request ends at its time limit with an error instead of waiting forever,
// and what the app publishes while the bus is down goes out once it is back.
TEST_F(ExtensionBusTest, TheServerKilledBetweenARequestAndItsAnswer) {
    ExtensionManager manager(configuration());
    manager.start();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held = false;
    manager.setExtensionAPIHandler([&](const std::string&, const std::string& method,
                                       const std::optional<std::string>& data) -> std::optional<json> {
        if (method == "test.hold") {
            held = true;
            released.wait();
        }
        return json{{"data", data ? json(*data) : json(nullptr)}};
    });
    QProcess asker;
    ASSERT_TRUE(startInterpreter(asker, manager.interpreterPath(), extensionFolder("asker.py") / "main.py",
                                 "ASKER", *manager.busAddress()));
    QByteArray output;
    ASSERT_TRUE(waitForLine(asker, "ready", output)) << output.toStdString();
    const fs::path folder = fs::path(manager.busAddress()->socketPath).parent_path();

    asker.write("timeout 2\ntest.hold held\n");
    ASSERT_TRUE(spinUntil([&] { return held.load(); }));
    const pid_t before = serverPid(folder);
    kill(before, SIGKILL);
    const qsizetype from = output.size();
    EXPECT_TRUE(waitForOutput(
        asker,
        [](const QByteArray& line) { return line == R"(error other("No answer from the app within 2 s"))"; },
        output, from))
        << output.mid(from).left(2000).toStdString();
    release.set_value();

    // The app's own connections, on the server started again: a message
    // published while the bus was down reaches the subscriber after it.
    BusClient client;
    std::mutex mutex;
    std::vector<std::string> received;
    ASSERT_TRUE(spinUntil([&] { return manager.isConnected(); }));
    client.open(*manager.busAddress(), "queued", [&](const std::string& payload) {
        std::lock_guard lock(mutex);
        received.push_back(payload);
    });
    kill(serverPid(folder), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return !client.connected(); }));
    EXPECT_TRUE(client.publish("queued", "sent while the bus was down"));
    EXPECT_TRUE(spinUntil([&] {
        std::lock_guard lock(mutex);
        return !received.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(received, std::vector<std::string>{"sent while the bus was down"});
    }
    client.close();

    // And the extension asks again as before.
    ASSERT_TRUE(spinUntil([&] { return manager.isConnected(); }));
    const qsizetype again = output.size();
    asker.write("timeout 60\ntest.echo again\n");
    EXPECT_TRUE(waitForOutput(
        asker, [](const QByteArray& line) { return line == R"(answer {"data": "\"again\""})"; }, output,
        again))
        << output.mid(again).left(2000).toStdString();
    asker.kill();
    asker.waitForFinished();
    manager.shutdown();
}

// A server that can never start again is not restarted forever: after the
// bound of failed restarts the user is told once, with the log's place; it
// is tried again later, or at once on the user's turning an extension on.
TEST_F(ExtensionBusTest, AServerThatCannotStartAgainIsToldOnceAndTriedLater) {
    testsupport::ManualTimers timers;
    auto c = configuration();
    c.timers = timers.factory();
    c.logFile = root / "state" / "Pilvar.log";
    std::vector<std::string> alerts;
    c.alert = [&](const std::string& title, const std::string& text) {
        alerts.push_back(title + ": " + text);
    };
    ExtensionManager manager(c);
    manager.start();
    const fs::path folder = fs::path(manager.busAddress()->socketPath).parent_path();
    const fs::path config = folder / "redis.conf";
    const std::string good = readFile(config);
    const auto breakServer = [&] {
        fs::remove(config);
        std::ofstream(config) << "no-such-directive yes\n";
        kill(serverPid(folder), SIGKILL);
    };
    const auto count = [](const testsupport::LogCapture& log, const char* text) {
        const auto lines = log.messages();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const char* restart = "it is started again in";
    const char* givenUp = "times in a row within 10 s of its start";
    // Each round lets the next end arrive and its restart come due.
    const auto until = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + testsupport::hangGuard;
        while (!done() && std::chrono::steady_clock::now() < end) {
            testsupport::spin(20);
            timers.advance(30);
        }
        return done();
    };

    testsupport::LogCapture log;
    breakServer();
    ASSERT_TRUE(until([&] { return !alerts.empty(); }));
    EXPECT_EQ(count(log, restart), c.serverRestartLimit);
    EXPECT_EQ(count(log, givenUp), 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("Extensions Stopped: ", 0), 0u) << alerts[0];
    EXPECT_NE(alerts[0].find(c.logFile.string()), std::string::npos) << alerts[0];
    // Given up: no start before the later try.
    testsupport::spin(300);
    timers.advance(c.serverRetryLater - 60);
    testsupport::spin(300);
    EXPECT_EQ(count(log, restart), c.serverRestartLimit);
    EXPECT_FALSE(manager.isConnected());

    // The user's action tries at once; failing again, it is not told twice.
    manager.retryBus();
    ASSERT_TRUE(until([&] { return count(log, givenUp) == 2; }));
    EXPECT_EQ(count(log, restart), 2 * c.serverRestartLimit);
    testsupport::spin(300);
    EXPECT_EQ(alerts.size(), 1u);

    // The later try finds a server that starts.
    fs::remove(config);
    std::ofstream(config) << good;
    timers.advance(c.serverRetryLater);
    ASSERT_TRUE(spinUntil([&] { return manager.isConnected(); }));
    manager.shutdown();
}

// An extension whose program ends because the bus went away is started
// again without counting the end: three server deaths in a minute leave it
// enabled.
TEST_F(ExtensionBusTest, AnExtensionIsNeverDisabledForTheBussFault) {
    const fs::path extensions = root / "Extensions";
    fs::create_directories(extensions / "fragile");
    fs::copy_file(fs::path(PILVAR_TEST_FIXTURES) / "dies_with_bus.py", extensions / "fragile" / "main.py");
    std::ofstream(extensions / "fragile" / "manifest.json")
        << R"({"id":"FRAGILE","name":"Fragile","description":"","version":"1"})";
    platform::UserDefaults::standard().set(
        "enabledExtensions",
        platform::DefaultsValue::Array{
            QUrl::fromLocalFile(QString::fromStdString((extensions / "fragile").string()))
                .toString()
                .toStdString()});
    std::vector<std::string> alerts;
    ExtensionManager manager(configuration());
    manager.configure(
        [&] { return extensions; }, [] { return true; },
        [&](const std::string& title, const std::string& text) { alerts.push_back(title + ": " + text); });
    manager.start();
    ASSERT_TRUE(
        spinUntil([&] { return manager.didLoadExtensions() && !manager.privateExtensions().empty(); }));
    const auto fragile = manager.privateExtensions()[0];
    const auto up = [&] { return fragile->processId() && fragile->logs().count("up") > 0; };
    ASSERT_TRUE(spinUntil(up)) << fragile->logs().toStdString();
    const fs::path folder = fs::path(manager.busAddress()->socketPath).parent_path();
    for (int death = 1; death <= 3; ++death) {
        SCOPED_TRACE(death);
        const qint64 before = *fragile->processId();
        const int ups = fragile->logs().count("up");
        kill(serverPid(folder), SIGKILL);
        ASSERT_TRUE(spinUntil([&] {
            return fragile->processId() && *fragile->processId() != before &&
                   fragile->logs().count("up") > ups && manager.isConnected();
        })) << fragile->logs().toStdString();
    }
    EXPECT_TRUE(fragile->enabled());
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    manager.shutdown();
}

// A server whose app is killed goes with it, not at the next start.
// Whether a thread of this process sits in a write to a socket.
bool aThreadWritesToASocket() {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        std::string fd;
        if (!(in >> number >> fd)) continue;
        if (number != SYS_write && number != SYS_sendto && number != SYS_writev && number != SYS_sendmsg)
            continue;
        const fs::path target =
            fs::read_symlink("/proc/self/fd/" + std::to_string(std::stol(fd, nullptr, 16)), ec);
        if (!ec && target.string().rfind("socket:", 0) == 0) return true;
    }
    return false;
}

// The PUBLISH commands the server behind `address` has run; -1 unreachable.
long publishesRun(const BusAddress& address) {
    try {
        redisContext* context = connectToBus(address);
        auto* reply = static_cast<redisReply*>(redisCommand(context, "INFO commandstats"));
        long calls = 0;
        if (reply && reply->type == REDIS_REPLY_STRING) {
            const std::string text(reply->str, reply->len);
            const auto at = text.find("cmdstat_publish:calls=");
            if (at != std::string::npos) calls = std::stol(text.substr(at + 22));
        }
        if (reply) freeReplyObject(reply);
        redisFree(context);
        return calls;
    } catch (const ExtensionError&) {
        return -1;
    }
}

// Publishes already taken from the queue when their write fails (the
// server ended while the bus thread was blocked writing them) are neither
// lost nor the app's end by a broken pipe: they go out again, logged, once
// the server is back.
TEST_F(ExtensionBusTest, PublishesWhoseWriteFailedAreSentAgainAfterTheReconnect) {
    RedisServer server;
    server.start(resources / "redis-server-universal", root / "bus");
    std::atomic<int> ends{0};
    server.keepRunning([&](const std::string&, bool) { ++ends; });
    BusClient client;
    client.open(server.address(), "messages", [](const std::string&) {});
    const pid_t first = server.pid();
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    // Far more than the socket holds: the bus thread blocks in its write.
    constexpr long count = 24;
    for (long i = 0; i < count; ++i)
        ASSERT_TRUE(client.publish("nobody", std::string(1 << 20, char('a' + i % 26))));
    const auto until = std::chrono::steady_clock::now() + testsupport::hangGuard;
    while (!aThreadWritesToASocket() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(aThreadWritesToASocket());
    testsupport::LogCapture log;
    ASSERT_EQ(kill(first, SIGKILL), 0);
    while (ends == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(ends, 1);
    server.launchAgain();
    while (publishesRun(server.address()) < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(publishesRun(server.address()), count);
    EXPECT_TRUE(log.contains("publishes not written; sent again after the reconnect"))
        << ::testing::PrintToString(log.messages());
    client.close();
    server.stop();
}

TEST_F(ExtensionBusTest, TheServerEndsWithAKilledApp) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const fs::path folder = root / "bus";
    const pid_t app = fork();
    if (app == 0) {
        RedisServer server;
        try {
            server.start(resources / "redis-server-universal", folder);
        } catch (...) {
            _exit(1);
        }
        const pid_t pid = server.pid();
        [[maybe_unused]] const auto n = write(report[1], &pid, sizeof pid);
        for (;;) pause();
    }
    ::close(report[1]);
    pid_t server = 0;
    ASSERT_EQ(read(report[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    ::close(report[0]);
    ASSERT_GT(server, 0);
    ASSERT_TRUE(alive(server));
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
    // Gone, or a zombie waiting for init.
    const auto running = [server] {
        std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    };
    const auto end = std::chrono::steady_clock::now() + testsupport::hangGuard;
    while (running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(running());
}

// Only this run's processes get in: the socket is the user's alone, a
// client without the secret can do nothing, and there is no TCP port.
TEST_F(ExtensionBusTest, TheBusAdmitsOnlyThisRun) {
    ExtensionManager manager(configuration());
    manager.start();
    const BusAddress address = *manager.busAddress();
    const fs::path folder = fs::path(address.socketPath).parent_path();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(address.socketPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((folder / "redis.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Same user, no secret: NOAUTH for publishing and subscribing.
    redisContext* stranger = redisConnectUnix(address.socketPath.c_str());
    ASSERT_TRUE(stranger && !stranger->err);
    for (const char* command : {"PUBLISH messages hello", "SUBSCRIBE messages"}) {
        auto* reply = static_cast<redisReply*>(redisCommand(stranger, command));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, REDIS_REPLY_ERROR) << command;
        EXPECT_EQ(std::string(reply->str, reply->len).rfind("NOAUTH", 0), 0u) << reply->str;
        freeReplyObject(reply);
    }
    redisFree(stranger);
    // A wrong secret does not open it either.
    EXPECT_THROW(connectToBus(BusAddress{address.socketPath, std::string(64, 'a')}), ExtensionError);

    // Knowing only REDIS_PORT reaches nothing.
    redisContext* tcp = redisConnect("127.0.0.1", redisPort);
    ASSERT_TRUE(tcp);
    EXPECT_TRUE(tcp->err);
    redisFree(tcp);

    if (testsupport::canRunAsOtherUser()) {
        auto other = testsupport::startPythonAsOtherUser(
            "import socket,sys\n"
            "s=socket.socket(socket.AF_UNIX)\n"
            "try:\n  s.connect(sys.argv[1]); print('connected')\n"
            "except OSError as e: print('refused', e.errno)\n",
            {QString::fromStdString(address.socketPath)});
        ASSERT_TRUE(other->waitForFinished(testsupport::hangGuardMs));
        EXPECT_TRUE(other->readAllStandardOutput().startsWith("refused"));
    }
    manager.shutdown();
}

TEST_F(ExtensionBusTest, ShutdownLeavesNothingAndLeftoversAreCleared) {
    // A run that was killed left its server and socket in the bus folder.
    const fs::path folder = busFolder();
    RedisServer leftover;
    leftover.start(resources / "redis-server-universal", folder);
    const pid_t leftoverPid = leftover.pid();
    const auto end = std::chrono::steady_clock::now() + testsupport::hangGuard;
    while (!fs::exists(leftover.address().socketPath) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(leftover.address().socketPath));

    // And an interpreter of ours on a script of this run's Extensions
    // folder, beside an unrelated python3.11 of the user and our
    // interpreter on another program's extension (a second app, a test),
    // which is running, not left over.
    const std::string ours = (resources / "python3.11" / "python3.11").string();
    const fs::path extensions = root / "Extensions";
    const auto sleeper = [](const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / "main.py") << "import time\ntime.sleep(60)\n";
        return QString::fromStdString((folder / "main.py").string());
    };
    QProcess oursProcess, unrelated, anotherApps;
    oursProcess.start(QString::fromStdString(ours), {sleeper(extensions / "left")});
    unrelated.start("/usr/bin/python3.11", {"-c", "import time; time.sleep(60)", ours.c_str()});
    anotherApps.start(QString::fromStdString(ours), {sleeper(root / "other-app/Extensions/running")});
    ASSERT_TRUE(oursProcess.waitForStarted(testsupport::hangGuardMs) &&
                unrelated.waitForStarted(testsupport::hangGuardMs) &&
                anotherApps.waitForStarted(testsupport::hangGuardMs));
    EXPECT_EQ(leftoverInterpreters("/proc", ours, extensions),
              std::vector<int>{static_cast<int>(oursProcess.processId())});

    auto withFolder = configuration();
    withFolder.extensionsFolder = [extensions] { return extensions; };
    ExtensionManager manager(withFolder);
    manager.start();
    EXPECT_TRUE(oursProcess.waitForFinished(testsupport::hangGuardMs));
    EXPECT_EQ(oursProcess.exitStatus(), QProcess::CrashExit);
    for (QProcess* running : {&unrelated, &anotherApps}) {
        EXPECT_EQ(running->state(), QProcess::Running);
        running->kill();
        running->waitForFinished();
    }
    // Killed as the manager starts; the leftover's own thread reaps it
    // when it has ended, a moment later on a loaded machine.
    EXPECT_TRUE(spinUntil([&] { return !leftover.running() && !alive(leftoverPid); }));
    ASSERT_TRUE(manager.isConnected());

    std::ifstream pidFile(folder / "server.pid");
    pid_t serverPid = 0;
    pidFile >> serverPid;
    ASSERT_GT(serverPid, 0);
    manager.shutdown();
    EXPECT_FALSE(alive(serverPid));
    EXPECT_FALSE(fs::exists(folder));  // no socket, no dump file, no configuration
    // Publishing after the end is dropped quietly.
    manager.publish(uiChannel, "{}");
}

// Start-up loads the Extensions folder while signed in and turns on the
// stored ones; shutdown ends their interpreters.
TEST_F(ExtensionBusTest, StartLoadsAndEnablesStoredExtensionsAndShutdownEndsThem) {
    const fs::path extensions = root / "Extensions";
    fs::create_directories(extensions / "one");
    fs::copy_file(fs::path(PILVAR_TEST_FIXTURES) / "sleeps.py", extensions / "one" / "main.py");
    std::ofstream(extensions / "one" / "manifest.json")
        << R"({"id":"ONE","name":"One","description":"","version":"1"})";
    fs::create_directories(extensions / "two");
    std::ofstream(extensions / "two" / "manifest.json")
        << R"({"id":"TWO","name":"Two","description":"","version":"1"})";
    // One that ignores SIGTERM.
    fs::create_directories(extensions / "three");
    fs::copy_file(fs::path(PILVAR_TEST_FIXTURES) / "ignores_term.py", extensions / "three" / "main.py");
    std::ofstream(extensions / "three" / "manifest.json")
        << R"({"id":"THREE","name":"Three","description":"","version":"1"})";
    const auto url = [&](const char* name) {
        return QUrl::fromLocalFile(QString::fromStdString((extensions / name).string()))
            .toString()
            .toStdString();
    };
    platform::UserDefaults::standard().set("enabledExtensions",
                                           platform::DefaultsValue::Array{url("one"), url("three")});
    for (const bool signedIn : {false, true}) {
        ExtensionManager manager(configuration());
        manager.configure([&] { return extensions; }, [signedIn] { return signedIn; }, {});
        manager.start();
        ASSERT_TRUE(spinUntil([&] { return manager.didLoadExtensions(); }));
        if (!signedIn) {
            EXPECT_TRUE(manager.privateExtensions().empty());
            manager.shutdown();
            continue;
        }
        ASSERT_EQ(manager.privateExtensions().size(), 3u);
        const auto& one = manager.privateExtensions()[0];
        const auto& three = manager.privateExtensions()[1];
        EXPECT_EQ(one->name(), "One");
        EXPECT_TRUE(one->enabled());
        EXPECT_TRUE(three->enabled());
        EXPECT_FALSE(manager.privateExtensions()[2]->enabled());
        ASSERT_TRUE(one->processId() && three->processId());
        std::vector<pid_t> pids{static_cast<pid_t>(*one->processId()),
                                static_cast<pid_t>(*three->processId())};
        // Until it ignores SIGTERM.
        ASSERT_TRUE(spinUntil([&] { return three->logs().contains("up"); }));
        // Shutdown itself waits for them, within its grace.
        manager.shutdown();
        for (pid_t pid : pids) {
            waitpid(pid, nullptr, WNOHANG);
            EXPECT_FALSE(alive(pid)) << pid;
        }
    }
}

TEST_F(ExtensionBusTest, AServerThatFailsFailsStart) {
    {
        fs::remove(resources / "redis-server-universal");
        ExtensionManager manager(configuration());
        try {
            manager.start();
            FAIL() << "start() without a server";
        } catch (const ExtensionError& error) {
            EXPECT_NE(std::string(error.what()).find("redis-server-universal"), std::string::npos);
        }
        EXPECT_FALSE(manager.busAddress());
    }
    {
        // A server that exits at once fails start() without the full wait,
        // here made ten minutes long so that sitting it out would show.
        std::ofstream(resources / "redis-server-universal") << "#!/bin/sh\nexit 1\n";
        fs::permissions(resources / "redis-server-universal", fs::perms::owner_all);
        auto patient = configuration();
        patient.connectAttempts = 600;
        patient.retryDelay = std::chrono::seconds(1);
        ExtensionManager manager(patient);
        const auto begin = std::chrono::steady_clock::now();
        try {
            manager.start();
            FAIL() << "start() with a server that exits";
        } catch (const ExtensionError& error) {
            EXPECT_NE(std::string(error.what()).find("exited"), std::string::npos) << error.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
        EXPECT_FALSE(fs::exists(busFolder()));
    }
}

}  // namespace

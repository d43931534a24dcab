// test-labels: threads
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QWebSocket>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "ExtensionClient.h"
#include "LogCapture.h"
#include "OtherUser.h"
#include "browser/link/BrowserServer.h"
#include "platform/UniqueFd.h"
#include "platform/UserDefaults.h"

namespace {

using testsupport::spinUntil;

using namespace mnemix;
using nlohmann::json;

using Client = linktest::ExtensionClient;

// A server on a free port whose connections are collected as they come.
struct ServerFixture : ::testing::Test {
    // The server thread writes into the members below through its callbacks:
    // it has to stop before they go.
    void TearDown() override { bridge.reset(); }

    void SetUp() override {
        BrowserBridge::Options options;
        options.connection.callTimeout = 0.5;
        options.handshakeTimeout = std::chrono::seconds(2);
        bridge = std::make_unique<BrowserBridge>(0, options);
        bridge->setOnConnection([this](const std::shared_ptr<BrowserConnection>& c) {
            std::lock_guard lock(mutex);
            accepted.push_back(c);
        });
        bridge->setOnConnectionClosed(
            [this](const std::shared_ptr<BrowserConnection>&, const std::optional<std::string>& reason) {
                std::lock_guard lock(mutex);
                closeReasons.push_back(reason.value_or("-"));
            });
        bridge->start();
        ASSERT_TRUE(spinUntil([&] { return bridge->listeningPort().has_value(); }));
        port = *bridge->listeningPort();
    }
    std::shared_ptr<BrowserConnection> connection(std::size_t i) {
        spinUntil([&] {
            std::lock_guard lock(mutex);
            return accepted.size() > i;
        });
        std::lock_guard lock(mutex);
        return accepted.size() > i ? accepted[i] : nullptr;
    }
    // Connections handed on, a moment after the client saw its close: a
    // refused or timed-out connection is closed before it could be handed
    // on, so waiting for one that should not come only costs the hang guard.
    std::size_t acceptedCount() {
        testsupport::spin(200);
        std::lock_guard lock(mutex);
        return accepted.size();
    }
    std::vector<std::string> reasons() {
        std::lock_guard lock(mutex);
        return closeReasons;
    }

    std::unique_ptr<BrowserBridge> bridge;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::vector<std::shared_ptr<BrowserConnection>> accepted;
    std::vector<std::string> closeReasons;
};

TEST_F(ServerFixture, PingsCallsAndTheBuiltInHandler) {
    Client client(port);
    ASSERT_TRUE(client.connected());
    auto c = connection(0);
    ASSERT_TRUE(c);

    struct Case {
        const char* what;
        std::string message;
        std::optional<json> answer;  // none: no answer at all
    };
    const Case cases[] = {
        {"numeric ping", R"({"ping":1})", json{{"pong", nullptr}}},
        {"boolean ping, whatever else it holds",
         R"({"ping":true,"id":"x","type":"call","time":1,"call":"connect"})", json{{"pong", nullptr}}},
        {"text ping is an ordinary message",
         R"({"ping":"x","id":"p","type":"call","time":1,"call":"connect"})",
         json{{"id", "p"},
              {"type", "reply"},
              {"reply",
               {{"outputPath", "outputPath"},
                {"CFBundleDisplayName", "CFBundleDisplayName"},
                {"CFBundleVersion", "CFBundleVersion"},
                {"CFBundleShortVersionString", "CFBundleShortVersionString"}}}}},
        {"listener call",
         R"({"id":"l","type":"call","time":1,"call":"app:listenerCalled","args":{"name":"tabs.onUpdated"}})",
         json{{"id", "l"}, {"type", "reply"}, {"reply", "good"}}},
        {"unknown call gets nothing", R"({"id":"u","type":"call","time":1,"call":"tabs.onUpdated"})",
         std::nullopt},
        {"no id", R"({"type":"pong"})", std::nullopt},
        {"not JSON", "{", std::nullopt},
        {"reply to nothing", R"({"id":"nobody","type":"reply","time":1,"reply":1})", std::nullopt},
    };
    for (const Case& cs : cases) {
        client.received.clear();
        client.send(cs.message);
        if (!cs.answer) {
            // The connection goes on: the next ping is still answered.
            client.send(R"({"ping":1})");
            auto a = client.next();
            ASSERT_TRUE(a) << cs.what;
            EXPECT_TRUE(a->contains("pong")) << cs.what;
            continue;
        }
        auto a = client.next();
        ASSERT_TRUE(a) << cs.what;
        if (cs.answer->contains("pong"))
            EXPECT_TRUE(a->at("pong").is_number()) << cs.what;
        else
            EXPECT_EQ(*a, *cs.answer) << cs.what;
    }
    // Binary frames are read too; empty ones are skipped.
    client.socket.sendBinaryMessage(QByteArray());
    client.socket.sendBinaryMessage(QByteArray(R"({"ping":2})"));
    auto pong = client.next();
    ASSERT_TRUE(pong);
    EXPECT_TRUE(pong->contains("pong"));
    EXPECT_FALSE(c->isClosed());
}

TEST_F(ServerFixture, OurCallsGetRepliesErrorsAndTimeOuts) {
    Client client(port);
    ASSERT_TRUE(client.connected());
    auto c = connection(0);
    ASSERT_TRUE(c);
    struct Answer {
        std::optional<json> reply, error;
        std::int64_t time = 0;
    };
    std::vector<Answer> answers;
    auto record = [&](const std::optional<json>& r, const std::optional<json>& e, std::int64_t t) {
        answers.push_back({r, e, t});
    };

    struct Case {
        const char* what;
        std::string answer;  // %s is the call's id; empty: never answered
        std::optional<json> reply, error;
    };
    const Case cases[] = {
        {"reply", R"({"id":"%s","type":"reply","time":7,"reply":{"a":1}})", json{{"a", 1}}, std::nullopt},
        {"reply without value is null", R"({"id":"%s","type":"reply","time":7})", json(nullptr),
         std::nullopt},
        {"error", R"({"id":"%s","type":"error","time":7,"reason":"nope"})", std::nullopt, json("nope")},
        {"no answer times out", "", std::nullopt, json(BrowserConnection::callTimedOut)},
    };
    for (const Case& cs : cases) {
        answers.clear();
        client.received.clear();
        c->call("getAllWindows", json::object(), true, record);
        auto sent = client.next();
        ASSERT_TRUE(sent) << cs.what;
        EXPECT_EQ(sent->at("type"), "call");
        EXPECT_EQ(sent->at("call"), "getAllWindows");
        EXPECT_EQ(sent->at("async"), true);
        EXPECT_FALSE(sent->contains("time"));
        const std::string id = sent->at("id");
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(QString::fromStdString(id).toUpper().toStdString(), id);
        if (!cs.answer.empty()) {
            std::string text = cs.answer;
            text.replace(text.find("%s"), 2, id);
            client.send(text);
        }
        ASSERT_TRUE(spinUntil([&] { return !answers.empty(); })) << cs.what;
        EXPECT_EQ(answers[0].reply, cs.reply) << cs.what;
        EXPECT_EQ(answers[0].error, cs.error) << cs.what;
        if (!cs.answer.empty()) {
            EXPECT_EQ(answers[0].time, 7) << cs.what;
        }
        // A second answer to the same id is not delivered.
        if (!cs.answer.empty()) {
            std::string again = cs.answer;
            again.replace(again.find("%s"), 2, id);
            client.send(again);
            testsupport::spin(100);
            EXPECT_EQ(answers.size(), 1u) << cs.what;
        }
    }
    EXPECT_EQ(c->outstandingCallCount(), 0u);
}

TEST_F(ServerFixture, CloseRejectsOutstandingCallsAndReportsOnce) {
    Client client(port);
    ASSERT_TRUE(client.connected());
    auto c = connection(0);
    ASSERT_TRUE(c);
    std::vector<std::optional<json>> errors;
    c->call(
        "getVisits", json{{"url", "https://example.org/"}}, true,
        [&](const std::optional<json>&, const std::optional<json>& e, std::int64_t) { errors.push_back(e); });
    ASSERT_TRUE(client.next());
    client.socket.close();
    ASSERT_TRUE(spinUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0], json(BrowserConnection::connectionClosed));
    ASSERT_TRUE(spinUntil([&] { return !reasons().empty(); }));
    c->close("again");
    testsupport::spin(100);
    EXPECT_EQ(reasons().size(), 1u);
    EXPECT_TRUE(c->isClosed());
    EXPECT_TRUE(bridge->connections().empty());
    // A call on a closed connection fails at once instead of waiting.
    errors.clear();
    c->call("x", json(), false, [&](const std::optional<json>&, const std::optional<json>& e, std::int64_t) {
        errors.push_back(e);
    });
    ASSERT_TRUE(spinUntil([&] { return !errors.empty(); }));
}

TEST_F(ServerFixture, StopClosesEveryConnection) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(connection(i));
    }
    const std::int64_t first = connection(0)->id();
    EXPECT_EQ(connection(1)->id(), first + 1);
    EXPECT_EQ(connection(2)->id(), first + 2);
    bridge->stop();
    EXPECT_EQ(reasons(), (std::vector<std::string>{"stop", "stop", "stop"}));
    EXPECT_TRUE(bridge->connections().empty());
    EXPECT_TRUE(spinUntil([&] { return clients[0]->closed && clients[1]->closed && clients[2]->closed; }));
}

TEST_F(ServerFixture, RefusesWebPagesUnlistedExtensionsAndOtherAddresses) {
    struct Case {
        const char* what;
        QString origin;
        QString host;
        bool served;
        std::vector<std::string> allowList = {};
    };
    const std::vector<std::string> listed = {"chrome-extension://abcdefghijklmnop/"};
    const Case cases[] = {
        {"no origin (the native-messaging relay)", {}, "127.0.0.1", true},
        {"chrome extension", "chrome-extension://abcdefghijklmnop", "127.0.0.1", true},
        {"firefox extension", "moz-extension://1234-5678", "127.0.0.1", true},
        {"web page", "https://evil.example", "127.0.0.1", false},
        {"plain http page on loopback", "http://127.0.0.1:8000", "127.0.0.1", false},
        {"look-alike", "chrome-extension-evil://x", "127.0.0.1", false},
        {"other loopback address", {}, "127.0.0.2", false},
        {"listed extension", "chrome-extension://abcdefghijklmnop", "127.0.0.1", true, listed},
        {"unlisted extension", "chrome-extension://ponmlkjihgfedcba", "127.0.0.1", false, listed},
        {"relay with a list", {}, "127.0.0.1", true, listed},
    };
    auto& defaults = platform::UserDefaults::standard();
    for (const Case& cs : cases) {
        platform::DefaultsValue::Array list(cs.allowList.begin(), cs.allowList.end());
        ASSERT_TRUE(defaults.set(BrowserBridge::extensionOriginsKey, list));
        Client client(port, cs.origin, cs.host);
        if (cs.served) {
            EXPECT_TRUE(client.connected()) << cs.what;
            client.send(R"({"ping":1})");
            EXPECT_TRUE(client.next()) << cs.what;
        } else {
            spinUntil(
                [&] { return client.closed || client.socket.state() == QAbstractSocket::UnconnectedState; },
                testsupport::hangGuard);
            EXPECT_NE(client.socket.state(), QAbstractSocket::ConnectedState) << cs.what;
        }
    }
    defaults.remove(BrowserBridge::extensionOriginsKey);
}

TEST(OriginAllowed, WebPagesNeverExtensionsByTheirSchemesList) {
    struct Case {
        const char* what;
        std::string origin;
        std::vector<std::string> allowList;
        bool allowed;
    };
    const std::vector<std::string> chromeOnly = {"chrome-extension://aaaa/", "chrome-extension://bbbb/"};
    const std::vector<std::string> withFirefox = {"chrome-extension://aaaa/", "moz-extension://1111-2222"};
    const Case cases[] = {
        {"no origin", "", {}, true},
        {"no origin with a list", "", chromeOnly, true},
        {"chrome, empty list", "chrome-extension://zzzz", {}, true},
        {"firefox, empty list", "moz-extension://9999", {}, true},
        {"safari, empty list", "safari-web-extension://ABCD", {}, true},
        {"https page", "https://example.org", {}, false},
        {"http page", "http://localhost:3000", {}, false},
        {"a page's origin even when listed", "https://example.org", {"https://example.org"}, false},
        {"sandboxed page", "null", {}, false},
        {"file page", "file://", {}, false},
        {"scheme without id", "chrome-extension://", {}, false},
        {"scheme only, slash", "chrome-extension:///", {}, false},
        {"origin with a path", "chrome-extension://aaaa/evil", chromeOnly, false},
        {"look-alike scheme", "chrome-extension-evil://aaaa", chromeOnly, false},
        {"upper-case scheme is not what browsers send", "CHROME-EXTENSION://aaaa", {}, false},
        {"listed, as the header has it", "chrome-extension://aaaa", chromeOnly, true},
        {"listed, with the manifest's slash", "chrome-extension://bbbb/", chromeOnly, true},
        {"unlisted chrome", "chrome-extension://cccc", chromeOnly, false},
        {"prefix of a listed id", "chrome-extension://aaa", chromeOnly, false},
        {"firefox when only chrome is listed", "moz-extension://9999", chromeOnly, true},
        {"listed firefox", "moz-extension://1111-2222", withFirefox, true},
        {"unlisted firefox", "moz-extension://3333-4444", withFirefox, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowserBridge::originAllowed(c.origin, c.allowList), c.allowed) << c.what;
}

// The kernel names the owner of the connecting socket; another user's
// program is closed before the WebSocket handshake, so nothing it sends
// reaches the server. The same client as our own user is served.
TEST_F(ServerFixture, AnotherUsersClientIsClosedBeforeAnyMessage) {
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root and runuser";
#if defined(PILVAR_THREAD_SANITIZER)
    // ThreadSanitizer takes the process for a forked child once runuser is
    // started and ends it at the next new thread; the AddressSanitizer run
    // covers this test.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    const QString script = QStringLiteral(
                               "import asyncio, sys, websockets\n"
                               "async def main():\n"
                               "    try:\n"
                               "        async with websockets.connect(sys.argv[1], open_timeout=%1) as ws:\n"
                               "            await ws.send('{\"ping\":1}')\n"
                               "            await asyncio.wait_for(ws.recv(), %1)\n"
                               "            print('answered')\n"
                               "    except Exception as error:\n"
                               "        print('refused', type(error).__name__)\n"
                               "asyncio.run(main())\n")
                               .arg(testsupport::hangGuard.count());
    const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(port);
    // Python's start on a loaded machine took over a minute: this only guards
    // against a hang.
    auto finished = [](QProcess& p) {
        return spinUntil([&] { return p.state() == QProcess::NotRunning; }, 3 * testsupport::hangGuard);
    };

    testsupport::LogCapture logs;
    auto other = testsupport::startPythonAsOtherUser(script, {url});
    ASSERT_TRUE(finished(*other));
    EXPECT_TRUE(other->readAllStandardOutput().startsWith("refused")) << "another user was served";
    EXPECT_EQ(acceptedCount(), 0u) << "the handshake went through";
    EXPECT_TRUE(reasons().empty());
    EXPECT_TRUE(logs.contains("its socket belongs to user " + std::to_string(testsupport::otherUserId)));

    QProcess own;
    own.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    own.start("/usr/bin/python3", {"-c", script, url});
    ASSERT_TRUE(finished(own));
    EXPECT_EQ(own.readAllStandardOutput().trimmed(), "answered");
    EXPECT_TRUE(connection(0));
}

// A stranger connecting in a loop is refused each time, in one log line.
TEST_F(ServerFixture, AStrangersConnectsInALoopTakeOneLogLine) {
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root and runuser";
#if defined(PILVAR_THREAD_SANITIZER)
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    const QString script =
        "import socket, sys\n"
        "closed = 0\n"
        "for _ in range(40):\n"
        "    s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)\n"
        "    try:\n"
        "        closed += s.recv(1) == b''\n"
        "    except OSError:\n"
        "        closed += 1\n"
        "    s.close()\n"
        "print(closed)\n";
    testsupport::LogCapture logs;
    auto other = testsupport::startPythonAsOtherUser(script, {QString::number(port)});
    ASSERT_TRUE(spinUntil([&] { return other->state() == QProcess::NotRunning; }, testsupport::hangGuard));
    EXPECT_EQ(other->readAllStandardOutput().trimmed(), "40") << "every connect closed unanswered";
    std::size_t lines = 0;
    for (const auto& message : logs.messages())
        if (message.find("webSocketServer refused a connection") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(acceptedCount(), 0u);
}

// Opened and then silent, or stopped mid-way through the opening request: the
// connection is closed once the handshake time is up, and never handed on.
TEST_F(ServerFixture, AConnectionThatNeverFinishesItsHandshakeIsClosed) {
    const std::vector<std::string> starts = {"",
                                             "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"};
    std::vector<platform::UniqueFd> sockets;
    for (const auto& start : starts) {
        platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (!start.empty()) {
            ASSERT_GT(::send(fd.get(), start.data(), start.size(), MSG_NOSIGNAL), 0);
        }
        sockets.push_back(std::move(fd));
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        SCOPED_TRACE(i);
        char byte;
        EXPECT_TRUE(spinUntil(
            [&] {
                const ssize_t n = ::recv(sockets[i].get(), &byte, 1, MSG_DONTWAIT);
                return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            },
            testsupport::hangGuard))
            << "still open";
    }
    EXPECT_EQ(acceptedCount(), 0u);
}

TEST(BrowserBridgeStart, BusyPortIsTriedTenTimes) {
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, 0));
    testsupport::LogCapture logs;
    BrowserBridge::Options options;
    options.retryDelay = 0.02;
    BrowserBridge bridge(busy.serverPort(), options);
    bridge.start();
    ASSERT_TRUE(spinUntil([&] { return bridge.startRetries() == 0; }));
    testsupport::spin(200);
    int inUse = 0;
    for (const auto& m : logs.messages())
        if (m.find("BrowserConnection startup: " + std::to_string(busy.serverPort()) + " in use") !=
            std::string::npos)
            ++inUse;
    EXPECT_EQ(inUse, 10);
    EXPECT_FALSE(bridge.listeningPort());
}

TEST(BrowserBridgeStart, ListensOnceThePortIsFreed) {
    auto busy = std::make_unique<QTcpServer>();
    ASSERT_TRUE(busy->listen(QHostAddress::LocalHost, 0));
    const auto port = busy->serverPort();
    BrowserBridge::Options options;
    options.retryDelay = 0.1;
    BrowserBridge bridge(port, options);
    bridge.start();
    ASSERT_TRUE(spinUntil([&] { return bridge.startRetries() < 10; }));
    busy.reset();
    ASSERT_TRUE(spinUntil([&] { return bridge.listeningPort().has_value(); }));
    EXPECT_EQ(*bridge.listeningPort(), port);
    EXPECT_GT(bridge.startRetries(), 0);
}

}  // namespace

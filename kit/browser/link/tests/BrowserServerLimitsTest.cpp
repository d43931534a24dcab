// test-labels: threads
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QWebSocket>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "ExtensionClient.h"
#include "Mutation.h"
#include "browser/link/BrowserServer.h"
#include "common/JSONCoding.h"

namespace {

using testsupport::spinUntil;

using namespace mnemix;
using nlohmann::json;

using Client = linktest::ExtensionClient;

struct ServerLimits : ::testing::Test {
    void TearDown() override { bridge.reset(); }
    void SetUp() override {
        bridge = std::make_unique<BrowserBridge>(0, BrowserBridge::Options{});
        bridge->setOnConnectionClosed(
            [this](const std::shared_ptr<BrowserConnection>&, const std::optional<std::string>& reason) {
                std::lock_guard lock(mutex);
                closeReasons.push_back(reason.value_or("-"));
            });
        bridge->start();
        ASSERT_TRUE(spinUntil([&] { return bridge->listeningPort().has_value(); }));
        port = *bridge->listeningPort();
    }
    std::size_t closedCount() {
        std::lock_guard lock(mutex);
        return closeReasons.size();
    }

    std::unique_ptr<BrowserBridge> bridge;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::vector<std::string> closeReasons;
};

std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + 1);
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST_F(ServerLimits, DeeplyNestedMessagesAreDroppedAndTheServerGoesOn) {
    Client client(port);
    ASSERT_TRUE(client.connected());

    struct Case {
        const char* what;
        std::string message;
        bool answered;
    };
    const Case cases[] = {
        // The user's case: 600 kB of JSON, 300,000 levels deep.
        {"300,000 arrays", nested(300'000, "[", "]"), false},
        {"300,000 objects in a call's arguments",
         R"({"id":"x","type":"call","time":1,"call":"connect","args":)" + nested(300'000, R"({"a":)", "}") +
             "}",
         false},
        {"a ping nesting one level too deep", R"({"ping":1,"x":)" + nested(maxJSONDepth, "[", "]") + "}",
         false},
        {"a ping nesting at the bound", R"({"ping":1,"x":)" + nested(maxJSONDepth - 1, "[", "]") + "}", true},
    };
    for (const Case& c : cases) {
        client.received.clear();
        client.send(c.message);
        // Messages are handled in order: once the ping after it is answered,
        // the nested one has been handled too, answered or dropped.
        client.send(R"({"ping":2})");
        const std::size_t expected = c.answered ? 2 : 1;
        EXPECT_TRUE(spinUntil([&] { return client.received.size() >= expected; }, testsupport::hangGuard))
            << c.what;
        EXPECT_EQ(client.received.size(), expected) << c.what;
        // Dropped, not fatal: the same connection goes on.
        EXPECT_FALSE(client.closed) << c.what;
    }
    EXPECT_TRUE(client.pongs());
    EXPECT_EQ(closedCount(), 0u);
}

TEST_F(ServerLimits, MessagesOverTheLimitCloseTheConnection) {
    Client client(port);
    ASSERT_TRUE(client.connected());
    // Big but within the limit: served.
    const std::string padding(BrowserConnection::maxIncomingMessageSize / 2, 'x');
    client.received.clear();
    client.send(R"({"ping":1,"pad":")" + padding + R"("})");
    EXPECT_TRUE(spinUntil([&] { return !client.received.empty(); }, testsupport::hangGuard));
    EXPECT_FALSE(client.closed);

    // One byte over: the connection ends.
    client.socket.sendBinaryMessage(
        QByteArray(static_cast<qsizetype>(BrowserConnection::maxIncomingMessageSize) + 1, ' '));
    EXPECT_TRUE(spinUntil([&] { return client.closed; }, testsupport::hangGuard));
    EXPECT_TRUE(spinUntil([&] { return closedCount() == 1; }, testsupport::hangGuard));

    Client next(port);
    ASSERT_TRUE(next.connected());
    EXPECT_TRUE(next.pongs());
}

// The user's 50 MB message, written by hand from one reused buffer so that
// only the server's memory is measured.
TEST_F(ServerLimits, FiftyMegabyteMessageIsRefusedAtItsHeaderAndMemoryStaysLow) {
    const std::size_t before = testsupport::residentBytes();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(testsupport::hangGuardMs));
    socket.write(QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n")
                     .arg(port)
                     .toLatin1());
    QByteArray answer;
    ASSERT_TRUE(spinUntil(
        [&] {
            socket.waitForReadyRead(10);
            answer += socket.readAll();
            return answer.contains("\r\n\r\n");
        },
        testsupport::hangGuard));
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 101")) << answer.toStdString();

    constexpr quint64 length = 50u << 20;
    QByteArray header;
    header.append(char(0x82));        // final binary frame
    header.append(char(0x80 | 127));  // masked, 64-bit length
    for (int shift = 56; shift >= 0; shift -= 8) header.append(char((length >> shift) & 0xFF));
    header.append(QByteArray(4, '\0'));  // a zero mask leaves the payload as it is
    socket.write(header);
    const QByteArray chunk(1 << 20, '[');
    for (int i = 0; i < 50 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
        socket.write(chunk);
        socket.waitForBytesWritten(testsupport::hangGuardMs);
    }
    EXPECT_TRUE(spinUntil(
        [&] {
            socket.waitForReadyRead(10);
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        testsupport::hangGuard));
    EXPECT_TRUE(spinUntil([&] { return closedCount() == 1; }, testsupport::hangGuard));
    // Generous, yet far below what holding the message would take.
    EXPECT_LT(testsupport::residentBytes(), before + (40u << 20));

    Client next(port);
    ASSERT_TRUE(next.connected());
    EXPECT_TRUE(next.pongs());
}

// Damaged extension messages: each is handled, dropped or ends its
// connection; the server never falls over and its memory stays bounded.
TEST_F(ServerLimits, MutatedMessagesNeverTakeTheServerDown) {
    const std::vector<std::string> seeds = {
        R"({"ping":1})",
        R"({"id":"a1","type":"call","time":1700000000000,"call":"noSuchFunction","args":{"tabId":7,"url":"https://example.org/","titles":["x","y"]}})",
        R"({"id":"a2","type":"answer","time":1700000000001,"result":{"windows":[{"id":3,"focused":true,"tabs":[{"id":7,"active":true}]}]}})",
        R"({"type":"event","time":1700000000002,"event":"tabs.onUpdated","args":[7,{"status":"complete"},{"id":7,"windowId":3}]})",
    };
    testsupport::Mutator mutator(0x5eed'0b5e);
    const std::size_t before = testsupport::residentBytes();
    auto client = std::make_unique<Client>(port);
    ASSERT_TRUE(client->connected());
    int reconnects = 0;
    constexpr int total = 20'000, batch = 500;
    for (int sent = 0; sent < total; sent += batch) {
        for (int i = 0; i < batch; ++i) {
            const std::string text = mutator.mutate(seeds[mutator.below(seeds.size())]);
            client->socket.sendTextMessage(
                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        }
        // A ping after the batch is answered once the batch was handled; a
        // closed connection is opened again.
        if (client->closed || !client->pongs()) {
            ASSERT_TRUE(spinUntil([&] { return client->closed; }, testsupport::hangGuard))
                << "the connection neither answers nor closes after " << sent + batch << " messages";
            ++reconnects;
            client = std::make_unique<Client>(port);
            ASSERT_TRUE(client->connected()) << "no new connection after " << sent + batch << " messages";
        }
    }
    EXPECT_TRUE(client->pongs());
    EXPECT_LT(testsupport::residentBytes(), before + testsupport::mutationMemoryBound);
    std::printf("%d messages, %d connections ended by the server\n", total, reconnects);
}

}  // namespace

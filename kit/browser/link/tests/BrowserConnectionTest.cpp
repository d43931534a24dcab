// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWebSocket>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "LogCapture.h"
#include "browser/link/BrowserServer.h"

namespace {

using testsupport::spinUntil;

using namespace mnemix;
using nlohmann::json;

// However the browser's side ends the connection, it is an ordinary end: the
// connection is "cancelled", waiting calls fail with connectionClosed, and the
// socket is not closed a second time under Qt's feet.
TEST(BrowserConnectionClose, APeerEndingTheConnectionIsNoFailure) {
    struct Case {
        const char* what;
        std::function<void(QWebSocket&)> end;
    };
    const Case cases[] = {
        {"close frame", [](QWebSocket& s) { s.close(); }},
        {"TCP closed without a close frame", [](QWebSocket& s) { s.abort(); }},
    };
    for (const Case& cs : cases) {
        testsupport::LogCapture logs;
        std::mutex mutex;
        std::vector<std::shared_ptr<BrowserConnection>> accepted;
        std::vector<std::string> reasons;
        BrowserBridge bridge(0);
        bridge.setOnConnection([&](const std::shared_ptr<BrowserConnection>& c) {
            std::lock_guard lock(mutex);
            accepted.push_back(c);
        });
        bridge.setOnConnectionClosed(
            [&](const std::shared_ptr<BrowserConnection>&, const std::optional<std::string>& reason) {
                std::lock_guard lock(mutex);
                reasons.push_back(reason.value_or("-"));
            });
        bridge.start();
        ASSERT_TRUE(spinUntil([&] { return bridge.listeningPort().has_value(); })) << cs.what;

        QWebSocket client;
        bool sent = false;
        QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString&) { sent = true; });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(*bridge.listeningPort())));
        ASSERT_TRUE(spinUntil([&] {
            std::lock_guard lock(mutex);
            return !accepted.empty();
        })) << cs.what;
        std::shared_ptr<BrowserConnection> connection;
        {
            std::lock_guard lock(mutex);
            connection = accepted.front();
        }
        std::vector<std::optional<json>> errors;
        for (int i = 0; i < 3; ++i)
            connection->call("getAllWindows", json::object(), true,
                             [&](const std::optional<json>&, const std::optional<json>& e, std::int64_t) {
                                 errors.push_back(e);
                             });
        ASSERT_TRUE(spinUntil([&] { return sent; })) << cs.what;

        cs.end(client);
        ASSERT_TRUE(spinUntil([&] { return errors.size() == 3; })) << cs.what;
        for (const auto& e : errors) EXPECT_EQ(e, json(BrowserConnection::connectionClosed)) << cs.what;
        ASSERT_TRUE(spinUntil([&] {
            std::lock_guard lock(mutex);
            return !reasons.empty();
        })) << cs.what;
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(reasons, std::vector<std::string>{"stateUpdateHandler(cancelled)"}) << cs.what;
        }
        EXPECT_EQ(connection->state(), "cancelled") << cs.what;
        EXPECT_TRUE(bridge.connections().empty()) << cs.what;
        for (const auto& m : logs.messages()) {
            EXPECT_EQ(m.find("failed("), std::string::npos) << cs.what << ": " << m;
            EXPECT_EQ(m.find("QSocketNotifier"), std::string::npos) << cs.what << ": " << m;
        }
    }
}

}  // namespace

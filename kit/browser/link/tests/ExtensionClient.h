#pragma once

#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"

namespace linktest {

// A browser extension on loopback: sends text messages, collects the
// server's answers as JSON and notes when the server closes.
struct ExtensionClient {
    explicit ExtensionClient(std::uint16_t port, const QString& origin = {}, const QString& host = "127.0.0.1")
        : socket(origin) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) {
            received.push_back(nlohmann::json::parse(t.toStdString()));
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(QUrl(QStringLiteral("ws://%1:%2").arg(host).arg(port)));
    }
    bool connected() {
        return testsupport::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                                      testsupport::hangGuard);
    }
    void send(const std::string& text) { socket.sendTextMessage(QString::fromStdString(text)); }
    // The next answer, in the order they came.
    std::optional<nlohmann::json> next() {
        if (!testsupport::spinUntil([&] { return !received.empty(); }, testsupport::hangGuard))
            return std::nullopt;
        nlohmann::json j = received.front();
        received.erase(received.begin());
        return j;
    }
    // Whether a ping sent now is answered.
    bool pongs() {
        received.clear();
        send(R"({"ping":1})");
        // Answers to earlier messages may still come first; a loaded machine
        // may take long to work through a batch.
        return testsupport::spinUntil(
            [&] {
                return std::any_of(received.begin(), received.end(),
                                   [](const nlohmann::json& m) { return m.contains("pong"); });
            },
            testsupport::hangGuard);
    }
    QWebSocket socket;
    std::vector<nlohmann::json> received;
    bool closed = false;
};

}  // namespace linktest

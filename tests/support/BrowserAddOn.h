#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocket>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EventLoop.h"

// A browser add-on on loopback for tests with the real recorder: connects
// to the recorder's add-on server, calls it, answers its calls by rule and
// notes what it was asked.
namespace testsupport {

struct BrowserAddOn {
    using json = nlohmann::json;
    // The reply's payload for a call's arguments; none answers an error,
    // which the recorder hands on as no data.
    using Rule = std::function<std::optional<json>(const json& args)>;

    static std::int64_t wallMillis() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // A loopback port free a moment ago, for the recorder's WEBSOCKET_PORT.
    static std::uint16_t freePort() {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
        return probe.serverPort();
    }

    // What a Chrome add-on sends with "connect".
    static json connectArgs(const std::string& sessionGuid) {
        return {{"userAgent",
                 "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                 "Chrome/120.0.0.0 Safari/537.36"},
                {"sessionGuid", sessionGuid},
                {"portName", "port-1"},
                {"extensionId", "ext-1"},
                {"version", "1.0.13"},
                {"sessionStartedAt", wallMillis()}};
    }

    explicit BrowserAddOn(std::uint16_t port) : port(port) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            received(json::parse(text.toStdString(), nullptr, false));
        });
    }

    // The recorder's server comes up a while after its process: tried again
    // until it answers.
    bool connect() {
        using namespace std::chrono_literals;
        return spinUntil(
            [&] {
                if (socket.state() == QAbstractSocket::ConnectedState) return true;
                if (socket.state() == QAbstractSocket::UnconnectedState)
                    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
                spin(500);
                return socket.state() == QAbstractSocket::ConnectedState;
            },
            testsupport::hangGuard);
    }

    std::optional<json> call(const std::string& function, const json& args) {
        const std::string id = "c" + std::to_string(++nextId);
        socket.sendTextMessage(QString::fromStdString(
            json{{"id", id}, {"type", "call"}, {"time", wallMillis()}, {"call", function}, {"args", args}}
                .dump()));
        if (!spinUntil([&] { return answers.count(id) > 0; })) return std::nullopt;
        return answers[id];
    }

    // One event of the browser; true when the recorder took it.
    bool event(const std::string& name, const std::vector<json>& args) {
        auto answer = call("app:listenerCalled", json{{"name", name}, {"args", json(args)}});
        return answer && answer->value("reply", json()) == json({{"ok", 1}});
    }

    void received(const json& message) {
        if (!message.is_object()) return;
        const std::string type = message.value("type", "");
        if (type == "reply" || type == "error") {
            answers[message.value("id", "")] = message;
            return;
        }
        if (type != "call") return;
        const std::string function = message.value("call", "");
        asked.emplace_back(function, message.value("args", json()));
        auto rule = rules.find(function);
        std::optional<json> answer =
            rule == rules.end() ? std::nullopt : rule->second(message.value("args", json()));
        json out = answer ? json{{"reply", *answer}} : json{{"error", "no such function"}};
        out["id"] = message["id"];
        out["type"] = answer ? "reply" : "error";
        out["time"] = wallMillis();
        socket.sendTextMessage(QString::fromStdString(out.dump()));
    }

    std::uint16_t port;
    QWebSocket socket;
    std::map<std::string, Rule> rules;
    std::map<std::string, json> answers;
    std::vector<std::pair<std::string, json>> asked;
    int nextId = 0;
};

}  // namespace testsupport

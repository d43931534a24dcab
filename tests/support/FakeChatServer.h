#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A chat-completions server on 127.0.0.1 for tests: answers every POST
// with the next scripted answer, its events streamed as server-sent events
// with an optional gap between them. Lives on the main thread's event loop,
// so the client under test must run on another thread.
class FakeChatServer : public QObject {
public:
    struct Answer {
        int status = 200;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        std::vector<nlohmann::json> events;  // each "data: <json>"; [DONE] follows
        int gapMs = 0;
        QByteArray body;  // for an unsuccessful status
        // Sent as it is with its length, whatever the status.
        std::optional<QByteArray> plainBody;
        // The connection is cut (no end of the chunked body) after this
        // many events.
        std::optional<std::size_t> dropAfter;
    };
    struct Request {
        QByteArray method, target;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        nlohmann::json json() const { return nlohmann::json::parse(body.toStdString(), nullptr, false); }
        QByteArray header(const QByteArray& name) const {
            for (const auto& [n, v] : headers)
                if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
            return {};
        }
    };

    FakeChatServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (auto* socket = server_.nextPendingConnection()) accept(socket);
        });
    }
    quint16 port() const { return server_.serverPort(); }

    // Answers in order; past the last, `fallback` (default: a short text).
    std::deque<Answer> answers;
    std::function<Answer(const Request&)> fallback;
    std::vector<Request> requests;

    static nlohmann::json text(const std::string& id, const std::string& piece) {
        return {{"id", id},
                {"object", "chat.completion.chunk"},
                {"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}};
    }
    static nlohmann::json toolCall(const std::string& id, int index, const std::string& callID,
                                   const std::string& name, const std::string& arguments) {
        return {{"id", id},
                {"choices",
                 {{{"index", 0},
                   {"delta",
                    {{"tool_calls",
                      {{{"index", index},
                        {"id", callID},
                        {"type", "function"},
                        {"function", {{"name", name}, {"arguments", arguments}}}}}}}}}}}};
    }
    static nlohmann::json finish(const std::string& id, const std::string& reason) {
        return {
            {"id", id},
            {"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", reason}}}}};
    }
    static Answer textAnswer(const std::string& id, const std::vector<std::string>& pieces, int gapMs = 0) {
        Answer answer;
        for (const auto& p : pieces) answer.events.push_back(text(id, p));
        answer.events.push_back(finish(id, "stop"));
        answer.gapMs = gapMs;
        return answer;
    }

private:
    void accept(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0) return;
            Request request;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            qsizetype length = 0;
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = lines[i].left(colon).trimmed(),
                                 value = lines[i].mid(colon + 1).trimmed();
                request.headers.emplace_back(name, value);
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
            }
            if (buffer->size() < headEnd + 4 + length) return;
            request.body = buffer->mid(headEnd + 4, length);
            buffer->clear();
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            requests.push_back(request);
            Answer answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            } else if (fallback) {
                answer = fallback(request);
            } else {
                answer = textAnswer("chatcmpl-fallback", {"ok"});
            }
            respond(socket, answer);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void respond(QTcpSocket* socket, const Answer& answer) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
        for (const auto& [n, v] : answer.headers) head += n + ": " + v + "\r\n";
        if (answer.status < 200 || answer.status > 299 || answer.plainBody) {
            const QByteArray body = answer.plainBody.value_or(answer.body);
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
            socket->write(head + body);
            socket->disconnectFromHost();
            return;
        }
        head += "Content-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        socket->write(head);
        auto chunks = std::make_shared<std::deque<QByteArray>>();
        for (const auto& e : answer.events)
            chunks->push_back("data: " + QByteArray::fromStdString(e.dump()) + "\n\n");
        chunks->push_back("data: [DONE]\n\n");
        if (answer.dropAfter && *answer.dropAfter < chunks->size()) chunks->resize(*answer.dropAfter);
        const bool drop = answer.dropAfter.has_value();
        QPointer<QTcpSocket> guarded(socket);
        // Only a pending timer holds the next step, so the chain ends with
        // the last chunk.
        auto step = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> weak = step;
        *step = [guarded, chunks, weak, gap = answer.gapMs, drop] {
            if (!guarded) return;
            if (chunks->empty() && drop) {
                guarded->abort();
                return;
            }
            if (chunks->empty()) {
                guarded->write("0\r\n\r\n");
                guarded->disconnectFromHost();
                return;
            }
            const QByteArray piece = chunks->front();
            chunks->pop_front();
            guarded->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            guarded->flush();
            if (auto next = weak.lock()) QTimer::singleShot(gap, guarded, [next] { (*next)(); });
        };
        (*step)();
    }

    QTcpServer server_;
};

}  // namespace testsupport

#pragma once

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "browser/link/AppToBrowserProtocol.h"

class QWebSocket;
class QTimer;

namespace mnemix {

class ServerQueue;

// One browser extension connected over the local WebSocket: reads its JSON
// messages, answers pings, hands its calls to `handleMessage` on the main
// thread, sends our calls and matches the replies to them by id, sends a
// keep-alive every 25 s and closes itself on any failure. The socket lives on
// the server's "websocketServer" thread; every member is safe from any thread.
class BrowserConnection : public AppToBrowserProtocol,
                          public std::enable_shared_from_this<BrowserConnection> {
public:
    // (connection, call id, function, sender's time in ms since 1970, args).
    using MessageHandler =
        std::function<void(const std::shared_ptr<BrowserConnection>& connection, const std::string& id,
                           const std::string& function, std::int64_t time, const nlohmann::json& args)>;
    using CloseHandler = std::function<void(const std::optional<std::string>& reason)>;

    // A message bigger than this closes the connection. The extensions send
    // events, visits and window states with their tabs' addresses and icons;
    // a tab address (a data: URL) may reach 2 MB, so a window state of
    // several such tabs still fits with room to spare.
    static constexpr std::uint64_t maxIncomingMessageSize = 8u << 20;
    // What an unanswered call's handler gets as its error.
    static constexpr const char* callTimedOut = "callTimedOut";
    static constexpr const char* connectionClosed = "connectionClosed";

    struct Options {
        double keepaliveInterval = 25.0;
        // Without a bound a silent browser would hold its caller for ever.
        double callTimeout = 30.0;
    };

    ~BrowserConnection() override;
    BrowserConnection(const BrowserConnection&) = delete;
    BrowserConnection& operator=(const BrowserConnection&) = delete;

    std::int64_t id() const override { return id_; }

    // Sends {"id": <new upper-case UUID>, "type": "call", "call", "async",
    // "args"}; the handler is called once on the main thread with the reply,
    // the error, or an error when the connection closes or no answer comes in
    // time.
    void call(const std::string& function, const nlohmann::json& args, bool async,
              ReplyHandler replyHandler) override;

    // One JSON text message, in the order of the send calls.
    void send(const nlohmann::json& value);

    // The connection's state: "preparing", "ready", "cancelled" or
    // "failed(<error>)".
    std::string state() const;
    bool isClosed() const;

    // Ends the connection; only the first call reaches the close callback.
    void close(const std::string& reason);

    void setHandleMessage(MessageHandler handler);
    MessageHandler handleMessage() const;

    // Calls still waiting for an answer.
    std::size_t outstandingCallCount() const;

    // The handler a connection starts with: answers "connect" with
    // placeholders and "app:listenerCalled" with "good".
    static MessageHandler builtInHandler();

private:
    friend class BrowserBridge;
    struct Token {};

public:
    BrowserConnection(Token, std::shared_ptr<ServerQueue> queue, QWebSocket* socket, Options options);

private:
    struct SocketDeleter {
        void operator()(QWebSocket* socket) const;
    };
    struct Outstanding {
        ReplyHandler handler;
    };

    // Queue-side steps.
    void start(CloseHandler onClose);
    void received(const QByteArray& bytes);
    void onData(const QByteArray& bytes);
    void sendData(const QByteArray& bytes);
    void closeOnQueue(const std::string& reason);
    void setState(std::string state);
    // The close reason once the socket has ended: its failure, if any.
    std::string endReason() const;
    void expire(const std::string& callId);
    void startKeepalive();
    void stopKeepalive();
    void deliver(ReplyHandler handler, std::optional<nlohmann::json> reply,
                 std::optional<nlohmann::json> error, std::int64_t time);
    bool post(std::function<void()> task) const;

    const std::int64_t id_;
    const Options options_;
    std::weak_ptr<ServerQueue> queue_;
    std::unique_ptr<QWebSocket, SocketDeleter> socket_;  // queue only

    mutable std::mutex mutex_;
    std::map<std::string, Outstanding> outstandingCalls_;
    MessageHandler handleMessage_;
    CloseHandler onClose_;
    std::string state_ = "preparing";
    bool closed_ = false;

    // Main thread only.
    std::shared_ptr<std::unique_ptr<QTimer>> keepaliveTimer_;
};

}  // namespace mnemix

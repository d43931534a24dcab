#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/link/BrowserConnection.h"
#include "browser/link/ServerQueue.h"
#include "common/RefusalLog.h"
#include "common/TaskInbox.h"

class QObject;
class QTcpServer;
class QThread;
class QWebSocketServer;

namespace mnemix {

// The local WebSocket server for the browser extensions: listens on
// 127.0.0.1 only, accepts connections and keeps the open ones. Any local
// program can reach a loopback port, so a connection is served only when the
// kernel names this process's user as the owner of the connecting socket;
// others are closed before the handshake. Upgrades that carry a web page's
// Origin are refused: the extensions and the native-messaging relay send an
// extension origin or none.
class BrowserBridge {
public:
    using ConnectionCallback = std::function<void(const std::shared_ptr<BrowserConnection>&)>;
    using ClosedCallback = std::function<void(const std::shared_ptr<BrowserConnection>&,
                                              const std::optional<std::string>& reason)>;

    struct Options {
        double retryDelay = 0.5;
        // A connection that has not finished its opening handshake by then
        // is closed.
        std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
        BrowserConnection::Options connection;
    };

    explicit BrowserBridge(std::uint16_t port);
    BrowserBridge(std::uint16_t port, Options options);
    // Stops and ends the queue. Not on the queue itself.
    ~BrowserBridge();
    BrowserBridge(const BrowserBridge&) = delete;
    BrowserBridge& operator=(const BrowserBridge&) = delete;

    // Both are called on the queue; set them before start().
    void setOnConnection(ConnectionCallback callback);
    void setOnConnectionClosed(ClosedCallback callback);

    // Opens the listener. A port in use is tried again `retryDelay` later,
    // as long as `startRetries` (10 over the server's life) lasts.
    void start();
    // Closes the listener and every connection with the reason "stop".
    void stop();

    std::uint16_t port() const { return port_; }
    // The bound port once listening (differs from port() for port 0).
    std::optional<std::uint16_t> listeningPort() const;
    int startRetries() const;
    std::set<std::shared_ptr<BrowserConnection>> connections() const;

    // The user-defaults key of the extension origins ("chrome-extension://<id>/")
    // that may connect directly; the native-messaging host installation
    // fills it.
    static constexpr char extensionOriginsKey[] = "browserExtensionOrigins";

    // Whether an upgrade with this Origin header value is served: none, or
    // an extension's. An extension scheme that has entries in `allowList` is
    // limited to them; one without entries admits any extension of that
    // browser (Firefox origins hold a per-profile id no installer knows).
    static bool originAllowed(const std::string& origin, const std::vector<std::string>& allowList);

private:
    void startOnQueue();
    void stopOnQueue();
    void accept();

    const std::uint16_t port_;
    const Options options_;
    std::shared_ptr<ServerQueue> queue_;
    // Queue only; the listener is a child of the queue's context and the
    // WebSocket server a child of the listener.
    QTcpServer* tcpListener_ = nullptr;
    QWebSocketServer* webSocketServer_ = nullptr;
    // Refused peers, logged once a minute each.
    RefusalLog refusals_;
    // Connections still in their opening handshake, by the peer's port
    // (queue only; compared by address, never followed).
    std::map<std::uint16_t, const QObject*> handshaking_;

    mutable std::mutex mutex_;
    ConnectionCallback onConnection_;
    ClosedCallback onConnectionClosed_;
    std::set<std::shared_ptr<BrowserConnection>> connections_;
    int startRetries_ = 10;
    std::optional<std::uint16_t> listeningPort_;
};

}  // namespace mnemix

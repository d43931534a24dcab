#include "browser/link/BrowserServer.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <exception>
#include <future>
#include <string_view>
#include <utility>
#include <vector>

#include "common/MainTimer.h"
#include "common/TextHelpers.h"
#include "platform/PeerCredentials.h"
#include "platform/UserDefaults.h"

namespace mnemix {
namespace {

Q_LOGGING_CATEGORY(lcServer, "MnemixKit.BrowserServer")

void info(const std::string& text) {
    qCInfo(lcServer, "%s", text.c_str());
}

std::string_view withoutTrailingSlash(std::string_view origin) {
    if (origin.ends_with('/')) origin.remove_suffix(1);
    return origin;
}

// Only this user's programs may talk to the recorder: the kernel tells who
// owns the socket at the other end of a loopback connection.
// A stranger connecting in a loop gets one line a minute, with the count.
bool admitPeer(const QTcpSocket& socket, RefusalLog& refusals) {
    const auto owner = platform::loopbackPeerUid(static_cast<int>(socket.socketDescriptor()));
    if (owner == ::getuid()) return true;
    const std::string user = owner ? std::to_string(*owner) : std::string("unknown");
    if (const auto count = refusals.refused(user))
        qCWarning(
            lcServer, "%s",
            ("webSocketServer refused a connection from port " + std::to_string(socket.peerPort()) + ": " +
             (owner ? "its socket belongs to user " + user
                    : std::string("the owner of its socket is unknown")) +
             refusalCountSuffix(*count))
                .c_str());
    return false;
}

}  // namespace

BrowserBridge::BrowserBridge(std::uint16_t port) : BrowserBridge(port, Options{}) {}

BrowserBridge::BrowserBridge(std::uint16_t port, Options options)
    : port_(port), options_(options), queue_(std::make_shared<ServerQueue>("websocketServer")) {}

BrowserBridge::~BrowserBridge() {
    queue_->sync([this] { stopOnQueue(); });
    queue_->shutdown();
}

void BrowserBridge::setOnConnection(ConnectionCallback callback) {
    std::lock_guard lock(mutex_);
    onConnection_ = std::move(callback);
}

void BrowserBridge::setOnConnectionClosed(ClosedCallback callback) {
    std::lock_guard lock(mutex_);
    onConnectionClosed_ = std::move(callback);
}

void BrowserBridge::start() {
    // The defaults store watches its file from the thread that makes it: make
    // it here, on the main thread, before the server thread reads the
    // origin allow-list from it.
    platform::UserDefaults::standard();
    queue_->post([this] { startOnQueue(); });
}

void BrowserBridge::stop() {
    queue_->sync([this] { stopOnQueue(); });
}

std::optional<std::uint16_t> BrowserBridge::listeningPort() const {
    std::lock_guard lock(mutex_);
    return listeningPort_;
}

int BrowserBridge::startRetries() const {
    std::lock_guard lock(mutex_);
    return startRetries_;
}

std::set<std::shared_ptr<BrowserConnection>> BrowserBridge::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool BrowserBridge::originAllowed(const std::string& origin, const std::vector<std::string>& allowList) {
    // Web pages may open ws://127.0.0.1 too; they always send their origin.
    if (origin.empty()) return true;
    const std::string_view asked = withoutTrailingSlash(origin);
    for (std::string_view scheme : {"chrome-extension://", "moz-extension://", "safari-web-extension://"}) {
        if (!asked.starts_with(scheme)) continue;
        const std::string_view id = asked.substr(scheme.size());
        if (id.empty() || id.find('/') != std::string_view::npos) return false;
        bool listed = false;
        bool schemeListed = false;
        for (const auto& entry : allowList) {
            const std::string_view allowed = withoutTrailingSlash(entry);
            if (!allowed.starts_with(scheme)) continue;
            schemeListed = true;
            if (allowed == asked) listed = true;
        }
        return listed || !schemeListed;
    }
    return false;
}

void BrowserBridge::startOnQueue() {
    if (tcpListener_) return;  // already listening
    auto* tcp = new QTcpServer(queue_->context());
    // The TCP side is ours so that a busy port can be told from other failures.
    if (!tcp->listen(QHostAddress::LocalHost, port_)) {
        const bool inUse = tcp->serverError() == QAbstractSocket::AddressInUseError;
        const std::string error = tcp->errorString().toStdString();
        delete tcp;
        if (!inUse) {
            qCWarning(lcServer, "%s", ("stateUpdateHandler " + error).c_str());
            return;
        }
        qCWarning(lcServer, "BrowserConnection startup: %s", (std::to_string(port_) + " in use").c_str());
        int left;
        {
            std::lock_guard lock(mutex_);
            left = --startRetries_;
        }
        if (left > 0) {
            stopOnQueue();
            queue_->postAfter(options_.retryDelay, [this] { startOnQueue(); });
        } else {
            qCWarning(lcServer, "%s", ("stateUpdateHandler " + error + " " + std::to_string(left)).c_str());
        }
        return;
    }
    auto* ws = new QWebSocketServer(QStringLiteral("Pilvar"), QWebSocketServer::NonSecureMode, tcp);
    ws->setSupportedSubprotocols({});
    QObject::connect(
        ws, &QWebSocketServer::originAuthenticationRequired, ws,
        [](QWebSocketCorsAuthenticator* authenticator) {
            const std::string origin = authenticator->origin().toStdString();
            const auto allowList = platform::UserDefaults::standard()
                                       .stringArrayValue(extensionOriginsKey)
                                       .value_or(std::vector<std::string>{});
            const bool allowed = originAllowed(origin, allowList);
            if (!allowed)
                qCWarning(lcServer, "%s", ("webSocketServer refused origin " + loggableText(origin)).c_str());
            authenticator->setAllowed(allowed);
        },
        Qt::DirectConnection);
    QObject::connect(ws, &QWebSocketServer::newConnection, ws, [this] { accept(); });
    QObject::connect(tcp, &QTcpServer::newConnection, tcp, [this, tcp, ws] {
        while (QTcpSocket* socket = tcp->nextPendingConnection()) {
            // Before the WebSocket sees a byte of it.
            if (!admitPeer(*socket, refusals_)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ws->handleConnection(socket);
            // The WebSocket server times out only the handshakes of its own
            // listener: a connection that has not become a WebSocket when
            // the time is up is closed here.
            const std::uint16_t peerPort = socket->peerPort();
            handshaking_[peerPort] = socket;
            QTimer::singleShot(options_.handshakeTimeout, socket, [this, socket, peerPort] {
                const auto pending = handshaking_.find(peerPort);
                if (pending == handshaking_.end() || pending->second != socket) return;
                handshaking_.erase(pending);
                info("webSocketServer closed a connection that did not finish its handshake");
                socket->abort();
            });
            QObject::connect(socket, &QObject::destroyed, tcp, [this, socket, peerPort] {
                const auto pending = handshaking_.find(peerPort);
                if (pending != handshaking_.end() && pending->second == socket) handshaking_.erase(pending);
            });
        }
    });
    tcpListener_ = tcp;
    webSocketServer_ = ws;
    {
        std::lock_guard lock(mutex_);
        listeningPort_ = tcp->serverPort();
    }
    info("BrowserConnection listener.stateUpdateHandler: 127.0.0.1:" + std::to_string(tcp->serverPort()) +
         " ready");
}

void BrowserBridge::accept() {
    while (webSocketServer_ && webSocketServer_->hasPendingConnections()) {
        QWebSocket* socket = webSocketServer_->nextPendingConnection();
        socket->setParent(nullptr);  // the connection owns it
        handshaking_.erase(socket->peerPort());
        auto connection = std::make_shared<BrowserConnection>(BrowserConnection::Token{}, queue_, socket,
                                                              options_.connection);
        std::weak_ptr<BrowserConnection> weak = connection;
        {
            std::lock_guard lock(mutex_);
            connections_.insert(connection);
        }
        connection->start([this, weak](const std::optional<std::string>& reason) {
            auto closed = weak.lock();
            ClosedCallback callback;
            {
                std::lock_guard lock(mutex_);
                callback = onConnectionClosed_;
            }
            if (callback && closed) callback(closed, reason);
            std::lock_guard lock(mutex_);
            if (closed) connections_.erase(closed);
        });
        ConnectionCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = onConnection_;
        }
        if (callback) callback(connection);
    }
}

void BrowserBridge::stopOnQueue() {
    if (tcpListener_) {
        QObject::disconnect(tcpListener_, nullptr, nullptr, nullptr);
        if (webSocketServer_) QObject::disconnect(webSocketServer_, nullptr, nullptr, nullptr);
        tcpListener_->close();
        tcpListener_->deleteLater();  // takes the WebSocket server with it
        tcpListener_ = nullptr;
        webSocketServer_ = nullptr;
        handshaking_.clear();
    }
    std::set<std::shared_ptr<BrowserConnection>> open;
    {
        std::lock_guard lock(mutex_);
        open = connections_;
        listeningPort_.reset();
    }
    for (const auto& c : open) c->closeOnQueue("stop");
    std::lock_guard lock(mutex_);
    connections_.clear();
}

}  // namespace mnemix

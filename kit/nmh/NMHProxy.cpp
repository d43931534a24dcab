#include "nmh/NMHProxy.h"

#include <unistd.h>

#include <QHostAddress>
#include <QThread>
#include <QWebSocket>
#include <QtDebug>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "browser/link/BrowserConnection.h"
#include "nmh/BrowserBridge.h"

namespace mnemix::NMH2WebSock {
namespace {

// The process ends from either thread at any moment; nothing else is
// flushed, frames are written unbuffered.
[[noreturn]] void finish(int status) {
    std::fflush(stderr);
    ::_exit(status);
}

constexpr int serverClosedStatus = 255;
constexpr int failedStatus = 254;

// The server closes the connection on anything longer, so a longer frame
// from the extension is skipped here instead of being held in memory.
constexpr auto maxBrowserMessage = static_cast<std::uint32_t>(BrowserConnection::maxIncomingMessageSize);
// The browsers take at most 1 MB in a frame to the extension; a longer one
// ends the port, so it is dropped.
constexpr qsizetype maxFrameToBrowser = 1024 * 1024;
// What may wait for the connection to open; more is dropped, newest first.
constexpr qsizetype maxPendingBytes = 2 * qsizetype(maxBrowserMessage);
// All the proxy holds of what the browser sent and the server has not taken
// yet (waiting to open, queued for the socket, in its write buffer); a
// message that does not fit is refused, so a server that stops reading
// cannot make the proxy grow without end.
constexpr qsizetype maxHeldBytes = 4 * qsizetype(maxBrowserMessage);

// The refusal the extension gets for a call that does not fit: the error
// reply of the extension protocol (as the recorder sends it) for the call's id. Nothing for a message
// that is no call (no reply is awaited).
std::optional<QByteArray> refusalFor(const std::vector<char>& body) {
    const auto message = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    const auto type = message.find("type");
    if (id == message.end() || !id->is_string() || type == message.end() || *type != "call")
        return std::nullopt;
    const std::string reply =
        nlohmann::json{
            {"type", "error"}, {"id", *id}, {"reason", "Pilvar is not reading; the message was refused."}}
            .dump();
    return QByteArray(reply.data(), static_cast<qsizetype>(reply.size()));
}

}  // namespace

std::optional<std::vector<std::vector<std::string>>> regexCaptureGroups(const std::string& pattern,
                                                                        const std::string& text) {
    const std::regex expression(pattern);
    std::vector<std::vector<std::string>> matches;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator();
         ++it) {
        std::vector<std::string> groups;
        for (const auto& group : *it) groups.push_back(group.matched ? group.str() : std::string());
        matches.push_back(std::move(groups));
    }
    if (matches.empty()) return std::nullopt;
    return matches;
}

std::optional<QUrl> NMHProxy::webSocketURL(const std::string& executablePath) {
    const auto slash = executablePath.rfind('/');
    const auto name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    const auto matches = regexCaptureGroups("nmhProxy_(.*)_(.*)_(.*)", name);
    if (!matches) return std::nullopt;
    const auto& groups = matches->front();
    const QUrl url(QString::fromStdString(groups[1] + "://" + groups[2] + ":" + groups[3]), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
    return url;
}

bool NMHProxy::isLoopbackHost(const QUrl& url) {
    const QHostAddress address(url.host());
    return address == QHostAddress(QHostAddress::LocalHost) ||
           address == QHostAddress(QHostAddress::LocalHostIPv6);
}

// The WebSocket lives on a thread of its own with its own event loop; that
// thread also writes every frame to standard output, so writes never overlap.
class NMHProxy::WebSocketTaskConnection {
public:
    explicit WebSocketTaskConnection(const QUrl& url) {
        thread_.setObjectName("nmhProxy.webSocket");
        context_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &context_, [this, url] { connect(url); }, Qt::QueuedConnection);
    }
    ~WebSocketTaskConnection() {
        QMetaObject::invokeMethod(
            &context_, [this] { socket_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    // Sent in order; frames read before the connection opens wait for it.
    // False, with nothing kept, when the message does not fit in what the
    // proxy may hold.
    bool send(QByteArray message) {
        const qsizetype size = message.size();
        {
            std::lock_guard lock(heldMutex_);
            if (heldBytes_ + size > maxHeldBytes) return false;
            heldBytes_ += size;
        }
        QMetaObject::invokeMethod(
            &context_,
            [this, message = std::move(message)] {
                if (connected_) {
                    socket_->sendBinaryMessage(message);
                } else if (pendingBytes_ + message.size() > maxPendingBytes) {
                    release(message.size());
                    qInfo("dropped: %lld bytes while not connected", static_cast<long long>(message.size()));
                } else {
                    pendingBytes_ += message.size();
                    pending_.push_back(message);
                }
            },
            Qt::QueuedConnection);
        return true;
    }

    // Writes `frame` to the browser, after the frames before it.
    void answerBrowser(QByteArray frame) {
        QMetaObject::invokeMethod(
            &context_, [frame = std::move(frame)] { write(frame); }, Qt::QueuedConnection);
    }

    // Hands what was sent to the system before the process ends.
    void flush() {
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                if (connected_) socket_->flush();
            },
            Qt::BlockingQueuedConnection);
    }

private:
    void connect(const QUrl& url) {
        socket_ = std::make_unique<QWebSocket>();
        QObject::connect(socket_.get(), &QWebSocket::connected, &context_, [this] { didConnect(); });
        QObject::connect(socket_.get(), &QWebSocket::disconnected, &context_, [this] { didDisconnect(); });
        QObject::connect(socket_.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         &context_, [this](QAbstractSocket::SocketError error) { didFail(error); });
        QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, &context_,
                         [](const QString& text) { write(text.toUtf8()); });
        QObject::connect(socket_.get(), &QWebSocket::binaryMessageReceived, &context_,
                         [](const QByteArray& data) { write(data); });
        // What the socket handed to the system is no longer ours to hold (the
        // count includes frame headers: it may run a little ahead).
        QObject::connect(socket_.get(), &QWebSocket::bytesWritten, &context_,
                         [this](qint64 written) { release(written); });
        socket_->open(url);
    }

    void didConnect() {
        qInfo("onConnected");
        connected_ = true;
        for (const auto& message : pending_) socket_->sendBinaryMessage(message);
        pending_.clear();
        pendingBytes_ = 0;
    }

    void didDisconnect() {
        // A connection that never opened failed rather than closed.
        if (!connected_) {
            qInfo("onError %s", qUtf8Printable(socket_->errorString()));
            finish(failedStatus);
        }
        qInfo("onDisconnected %s", "?");
        finish(serverClosedStatus);
    }

    void didFail(QAbstractSocket::SocketError error) {
        if (connected_ && error == QAbstractSocket::RemoteHostClosedError) didDisconnect();
        qInfo("onError %s", qUtf8Printable(socket_->errorString()));
        finish(failedStatus);
    }

    static void write(const QByteArray& data) {
        if (data.size() > maxFrameToBrowser) {
            qInfo("dropped: %lld bytes, over the browser's limit", static_cast<long long>(data.size()));
            return;
        }
        try {
            BrowserBridge::writeMessage(std::vector<char>(data.begin(), data.end()));
        } catch (const BrowserBridgeError& error) {
            // The browser is gone; nobody is left to relay to.
            qInfo("onError %s", error.what());
            finish(failedStatus);
        }
    }

    void release(qint64 bytes) {
        std::lock_guard lock(heldMutex_);
        heldBytes_ = std::max<qint64>(0, heldBytes_ - bytes);
    }

    QThread thread_;
    QObject context_;
    std::mutex heldMutex_;
    qint64 heldBytes_ = 0;
    // Touched on thread_ only.
    std::unique_ptr<QWebSocket> socket_;
    bool connected_ = false;
    std::deque<QByteArray> pending_;
    qsizetype pendingBytes_ = 0;
};

NMHProxy::NMHProxy(const QUrl& url) : webSocket(std::make_unique<WebSocketTaskConnection>(url)) {}

NMHProxy::~NMHProxy() = default;

void NMHProxy::runIfLaunchedAsProxy(const std::vector<std::string>& args) {
    if (args.empty()) return;
    const auto url = webSocketURL(args.front());
    if (!url) return;
    // A failed write to a closed pipe must reach us as an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (!isLoopbackHost(*url)) {
        qInfo("onError %s", "the proxy only connects to this machine");
        finish(failedStatus);
    }
    NMHProxy proxy(*url);
    proxy.runInForeground();
}

void NMHProxy::runInForeground() {
    for (;;) {
        std::vector<char> body;
        try {
            body = BrowserBridge::readMessage(0, maxBrowserMessage);
        } catch (const BrowserBridgeError& error) {
            if (error.code() == BrowserBridgeError::Code::messageTooBig) {
                qInfo("runInForegound: %s", error.what());
                continue;
            }
            // The browser closed the port.
            webSocket->flush();
            finish(0);
        }
        // Message bodies hold the user's pages and addresses: sizes only.
        qInfo("read: %zu bytes", body.size());
        if (webSocket->send(QByteArray(body.data(), static_cast<qsizetype>(body.size())))) continue;
        qInfo("refused: %zu bytes, over the %lld bytes the proxy may hold", body.size(),
              static_cast<long long>(maxHeldBytes));
        if (auto refusal = refusalFor(body)) webSocket->answerBrowser(std::move(*refusal));
    }
}

}  // namespace mnemix::NMH2WebSock

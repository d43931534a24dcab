#include "browser/link/BrowserConnection.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "browser/link/ServerQueue.h"
#include "common/Date.h"
#include "common/JSONCoding.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/MainTimer.h"

namespace mnemix {
namespace {

Q_LOGGING_CATEGORY(lcConnection, "MnemixKit.BrowserServer")

std::atomic<std::int64_t> nextConnectionId{0};

// A message we read but cannot use; its text is what the report shows.
class MessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The JSON value as a 64-bit integer: numbers (a fraction is cut off) and
// booleans; none for anything else or a number out of range.
std::optional<std::int64_t> int64Value(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::string peerText(const QWebSocket* socket) {
    if (!socket) return "-";
    return socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort());
}

}  // namespace

void BrowserConnection::SocketDeleter::operator()(QWebSocket* socket) const {
    // Deleted on its own thread; when that has ended the object is let go.
    if (socket) socket->deleteLater();
}

BrowserConnection::BrowserConnection(Token, std::shared_ptr<ServerQueue> queue, QWebSocket* socket,
                                     Options options)
    : id_(nextConnectionId++),
      options_(options),
      queue_(queue),
      socket_(socket),
      keepaliveTimer_(std::make_shared<std::unique_ptr<QTimer>>()) {
    qCInfo(lcConnection, "%s",
           ("BrowserConnection " + std::to_string(id_) + " init " + peerText(socket_.get())).c_str());
}

BrowserConnection::~BrowserConnection() {
    qCInfo(lcConnection, "%s", ("BrowserConnection " + std::to_string(id_) + " deinit").c_str());
    stopKeepalive();
}

bool BrowserConnection::post(std::function<void()> task) const {
    auto queue = queue_.lock();
    return queue && queue->post(std::move(task));
}

void BrowserConnection::start(CloseHandler onClose) {
    {
        std::lock_guard lock(mutex_);
        onClose_ = std::move(onClose);
        handleMessage_ = builtInHandler();
    }
    std::weak_ptr<BrowserConnection> weak = weak_from_this();
    QWebSocket* s = socket_.get();
    s->setMaxAllowedIncomingMessageSize(maxIncomingMessageSize);
    s->setMaxAllowedIncomingFrameSize(maxIncomingMessageSize);
    QObject::connect(s, &QWebSocket::textMessageReceived, s, [weak](const QString& text) {
        if (auto self = weak.lock()) self->received(text.toUtf8());
    });
    QObject::connect(s, &QWebSocket::binaryMessageReceived, s, [weak](const QByteArray& bytes) {
        if (auto self = weak.lock()) self->received(bytes);
    });
    QObject::connect(s, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), s,
                     [weak, s](QAbstractSocket::SocketError error) {
                         auto self = weak.lock();
                         if (!self) return;
                         // A peer ending the TCP connection is reported as an error just before
                         // `disconnected`: an ordinary end, which that signal handles.
                         if (error == QAbstractSocket::RemoteHostClosedError) return;
                         self->setState("failed(" + s->errorString().toStdString() + ")");
                         // The socket is still inside its own error handling, its descriptor
                         // possibly gone; it is closed once that has unwound.
                         self->post([weak] {
                             if (auto c = weak.lock()) c->closeOnQueue(c->endReason());
                         });
                     });
    QObject::connect(s, &QWebSocket::disconnected, s, [weak] {
        if (auto self = weak.lock()) self->closeOnQueue(self->endReason());
    });
    setState(s->state() == QAbstractSocket::ConnectedState ? "ready" : "preparing");
    startKeepalive();
}

void BrowserConnection::setState(std::string state) {
    qCInfo(lcConnection, "%s",
           ("webSocketServer.stateUpdateHandler " + std::to_string(id_) + " " + state).c_str());
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

std::string BrowserConnection::endReason() const {
    std::lock_guard lock(mutex_);
    return "stateUpdateHandler(" + (state_.rfind("failed", 0) == 0 ? state_ : std::string("cancelled")) + ")";
}

std::string BrowserConnection::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool BrowserConnection::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void BrowserConnection::setHandleMessage(MessageHandler handler) {
    MessageHandler old;
    std::lock_guard lock(mutex_);
    if (closed_) return;  // a closed connection delivers nothing; keep no cycle
    old = std::exchange(handleMessage_, std::move(handler));
}

BrowserConnection::MessageHandler BrowserConnection::handleMessage() const {
    std::lock_guard lock(mutex_);
    return handleMessage_;
}

std::size_t BrowserConnection::outstandingCallCount() const {
    std::lock_guard lock(mutex_);
    return outstandingCalls_.size();
}

void BrowserConnection::received(const QByteArray& bytes) {
    qCDebug(lcConnection, "webSocketServer.messageReceived() %s",
            ("id:" + std::to_string(id_) + " data:" + std::to_string(bytes.size()) +
             " isComplete:true error:nil connection:" + peerText(socket_.get()))
                .c_str());
    if (bytes.isEmpty()) return;
    try {
        onData(bytes);
    } catch (const std::exception& e) {
        // The head of the message is enough to tell what it was.
        printLine(std::string("error in onData ") + e.what() + " " +
                  QString::fromUtf8(bytes.left(200)).toStdString());
    }
}

void BrowserConnection::onData(const QByteArray& bytes) {
    nlohmann::json message;
    try {
        message =
            parseBoundedJSON(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const nlohmann::json::parse_error& e) {
        throw MessageError(e.what());
    }
    const nlohmann::json& ping = jsonMember(message, "ping");
    if (ping.is_number() || ping.is_boolean()) {
        send(nlohmann::json{{"pong", Date::now().sinceReference}});
        return;
    }
    const nlohmann::json& idValue = jsonMember(message, "id");
    if (!idValue.is_string()) throw MessageError("he?");
    const std::string callId = idValue.get<std::string>();
    const auto time = int64Value(jsonMember(message, "time"));
    if (!time) throw MessageError("MessageError.badTime");
    const nlohmann::json& type = jsonMember(message, "type");
    if (!type.is_string()) throw MessageError("MessageError.badType");
    const std::string kind = type.get<std::string>();

    if (kind == "call") {
        const nlohmann::json& function = jsonMember(message, "call");
        if (!function.is_string()) throw MessageError("MessageError.badCall");
        runOnMain([self = shared_from_this(), callId, function = function.get<std::string>(), time = *time,
                   args = jsonMember(message, "args")] {
            // Read now: the owner may have replaced it since the call arrived.
            if (auto handler = self->handleMessage()) handler(self, callId, function, time, args);
        });
        return;
    }
    if (kind == "reply" || kind == "error") {
        ReplyHandler handler;
        {
            std::lock_guard lock(mutex_);
            auto it = outstandingCalls_.find(callId);
            if (it == outstandingCalls_.end()) throw MessageError("MessageError.unexpectedReply");
            handler = std::move(it->second.handler);
            outstandingCalls_.erase(it);
        }
        if (kind == "reply")
            deliver(std::move(handler), jsonMember(message, "reply"), std::nullopt, *time);
        else
            deliver(std::move(handler), std::nullopt, jsonMember(message, "reason"), *time);
        return;
    }
    throw MessageError("MessageError.badType");
}

void BrowserConnection::deliver(ReplyHandler handler, std::optional<nlohmann::json> reply,
                                std::optional<nlohmann::json> error, std::int64_t time) {
    if (!handler) return;
    runOnMain([handler = std::move(handler), reply = std::move(reply), error = std::move(error), time] {
        handler(reply, error, time);
    });
}

void BrowserConnection::call(const std::string& function, const nlohmann::json& args, bool async,
                             ReplyHandler replyHandler) {
    auto self = shared_from_this();
    auto shared = std::make_shared<ReplyHandler>(std::move(replyHandler));
    const bool posted = post([self, function, args, async, shared] {
        if (self->isClosed()) {
            self->deliver(std::move(*shared), std::nullopt, nlohmann::json(connectionClosed), nowMillis());
            return;
        }
        const std::string callId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        std::string text;
        try {
            text =
                nlohmann::json{
                    {"id", callId}, {"type", "call"}, {"call", function}, {"async", async}, {"args", args}}
                    .dump();
        } catch (const nlohmann::json::exception& e) {
            // Nothing goes out; the caller hears of it instead of waiting.
            printLine(std::string("BrowserConnection.call ") + function + " not sent: " + e.what());
            self->deliver(std::move(*shared), std::nullopt, nlohmann::json(e.what()), nowMillis());
            return;
        }
        self->sendData(QByteArray::fromStdString(text));
        {
            std::lock_guard lock(self->mutex_);
            self->outstandingCalls_[callId] = Outstanding{std::move(*shared)};
        }
        std::weak_ptr<BrowserConnection> weak = self;
        if (auto queue = self->queue_.lock())
            queue->postAfter(self->options_.callTimeout, [weak, callId] {
                if (auto s = weak.lock()) s->expire(callId);
            });
    });
    if (!posted) deliver(std::move(*shared), std::nullopt, nlohmann::json(connectionClosed), nowMillis());
}

void BrowserConnection::expire(const std::string& callId) {
    ReplyHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = outstandingCalls_.find(callId);
        if (it == outstandingCalls_.end()) return;
        handler = std::move(it->second.handler);
        outstandingCalls_.erase(it);
    }
    qCWarning(lcConnection, "%s",
              ("BrowserConnection " + std::to_string(id_) + " call " + callId + " got no answer").c_str());
    deliver(std::move(handler), std::nullopt, nlohmann::json(callTimedOut), nowMillis());
}

void BrowserConnection::send(const nlohmann::json& value) {
    std::string text;
    try {
        text = value.dump();
    } catch (const nlohmann::json::exception& e) {
        printLine(std::string("BrowserConnection.send not sent: ") + e.what());
        return;
    }
    post([self = shared_from_this(), bytes = QByteArray::fromStdString(text)] { self->sendData(bytes); });
}

void BrowserConnection::sendData(const QByteArray& bytes) {
    if (!socket_ || isClosed()) return;
    socket_->sendTextMessage(QString::fromUtf8(bytes));
}

void BrowserConnection::close(const std::string& reason) {
    auto queue = queue_.lock();
    if (queue && queue->isCurrent()) {
        closeOnQueue(reason);
        return;
    }
    if (post([self = shared_from_this(), reason] { self->closeOnQueue(reason); })) return;
    // The server is gone: no socket work is possible, but waiting callers
    // and the message handler are still let go.
    std::map<std::string, Outstanding> outstanding;
    MessageHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        outstanding.swap(outstandingCalls_);
        handler = std::move(handleMessage_);
        onClose_ = nullptr;
    }
    stopKeepalive();
    for (auto& [callId, entry] : outstanding)
        deliver(std::move(entry.handler), std::nullopt, nlohmann::json(connectionClosed), nowMillis());
}

void BrowserConnection::closeOnQueue(const std::string& reason) {
    qCInfo(lcConnection, "%s", ("webSocketServer.close " + std::to_string(id_) + " " + reason).c_str());
    CloseHandler onClose;
    MessageHandler handler;
    std::map<std::string, Outstanding> outstanding;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        onClose = std::move(onClose_);
        onClose_ = nullptr;
        handler = std::move(handleMessage_);
        handleMessage_ = nullptr;
        outstanding.swap(outstandingCalls_);
        if (state_.rfind("failed", 0) != 0) state_ = "cancelled";
    }
    if (onClose) onClose(reason);
    if (socket_) {
        QObject::disconnect(socket_.get(), nullptr, socket_.get(), nullptr);
        const auto socketState = socket_->state();
        if (socketState == QAbstractSocket::ConnectedState)
            socket_->close(QWebSocketProtocol::CloseCodeNormal,
                           QString::fromStdString(reason.substr(0, 120)));
        else if (socketState != QAbstractSocket::UnconnectedState)
            socket_->abort();  // a closed one has nothing left to end
    }
    stopKeepalive();
    // Callers waiting for an answer learn that none will come.
    for (auto& [callId, entry] : outstanding)
        deliver(std::move(entry.handler), std::nullopt, nlohmann::json(connectionClosed), nowMillis());
}

void BrowserConnection::startKeepalive() {
    std::weak_ptr<BrowserConnection> weak = weak_from_this();
    const int interval = timerIntervalMs(options_.keepaliveInterval);
    runOnMain([weak, holder = keepaliveTimer_, interval] {
        auto self = weak.lock();
        if (!self || self->isClosed()) return;
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(interval);
        QObject::connect(timer.get(), &QTimer::timeout, [weak] {
            auto s = weak.lock();
            if (!s) return;
            s->post([weak] {
                if (auto c = weak.lock())
                    c->sendData(QByteArray::fromStdString(nlohmann::json{{"type", "ping"}}.dump()));
            });
        });
        timer->start();
        *holder = std::move(timer);
    });
}

void BrowserConnection::stopKeepalive() {
    // The timer belongs to the main thread; it ends there.
    runOnMain([holder = keepaliveTimer_] { holder->reset(); });
}

BrowserConnection::MessageHandler BrowserConnection::builtInHandler() {
    return [](const std::shared_ptr<BrowserConnection>& connection, const std::string& id,
              const std::string& function, std::int64_t, const nlohmann::json& args) {
        if (function == "connect") {
            nlohmann::json reply;
            for (const char* key :
                 {"outputPath", "CFBundleDisplayName", "CFBundleVersion", "CFBundleShortVersionString"})
                reply[key] = key;
            connection->send(nlohmann::json{{"id", id}, {"type", "reply"}, {"reply", reply}});
        } else if (function == "app:listenerCalled") {
            const nlohmann::json& name = jsonMember(args, "name");
            printLine("app:listenerCalled " +
                      (name.is_string() ? name.get<std::string>() : std::string("-")));
            connection->send(nlohmann::json{{"id", id}, {"type", "reply"}, {"reply", "good"}});
        } else {
            qCInfo(lcConnection, "%s", ("handleCall " + function + " not implemented").c_str());
        }
    };
}

}  // namespace mnemix

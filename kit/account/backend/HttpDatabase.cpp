#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QNetworkRequest>

#include "account/backend/HttpBackend.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"

namespace mnemix::backend {

namespace {
Q_LOGGING_CATEGORY(httpDatabaseLog, "MnemixKit.Account.Http")

const BackendError observerConnectionLost{BackendError::Code::unreachable,
                                          "The connection observing the Pilvar service's records was lost."};
}  // namespace

HttpDatabase::HttpDatabase(std::shared_ptr<HttpConnection> connection) : connection_(std::move(connection)) {}

HttpDatabase::~HttpDatabase() {
    if (socket_) {
        socket_->disconnect();
        socket_->abort();
    }
}

Promise<Done> HttpDatabase::setValue(const std::string& path, const nlohmann::json& value) {
    try {
        databasePathKeys(path);
    } catch (...) {
        return Promise<Done>::rejected(std::current_exception());
    }
    Promise<Done> result;
    writes_.push_back([this, result, path, value] {
        connection_->call("PUT", "/v1/db/" + HttpConnection::encodedPath(path), {{"value", value}})
            .then(
                executors::main,
                [this, result, alive = std::weak_ptr(alive_)](const nlohmann::json&) {
                    result.fulfill({});
                    if (alive.lock()) writeNext();
                },
                [this, result, alive = std::weak_ptr(alive_)](std::exception_ptr error) {
                    result.reject(error);
                    if (alive.lock()) writeNext();
                });
    });
    if (!writing_) writeNext();
    return result;
}

void HttpDatabase::writeNext() {
    writing_ = !writes_.empty();
    if (!writing_) return;
    auto write = std::move(writes_.front());
    writes_.pop_front();
    write();
}

Promise<nlohmann::json> HttpDatabase::value(const std::string& path) {
    try {
        databasePathKeys(path);
    } catch (...) {
        return Promise<nlohmann::json>::rejected(std::current_exception());
    }
    Promise<nlohmann::json> result;
    connection_->call("GET", "/v1/db/" + HttpConnection::encodedPath(path), nullptr)
        .then(
            executors::main,
            [result](const nlohmann::json& answer) {
                if (!answer.contains("value"))
                    result.rejectWith(
                        BackendError(BackendError::Code::noDataNoError, "The answer holds no value."));
                else
                    result.fulfill(answer["value"]);
            },
            [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

ObserverHandle HttpDatabase::observeValue(const std::string& path, ValueObserver observer,
                                          ObserverFailed failed) {
    return observe(path, "value", {std::move(observer), {}, std::move(failed)});
}

ObserverHandle HttpDatabase::observeChildAdded(const std::string& path, ChildObserver observer,
                                               ObserverFailed failed) {
    return observe(path, "childAdded", {{}, std::move(observer), std::move(failed)});
}

ObserverHandle HttpDatabase::observe(const std::string& path, const char* event, Observer observer) {
    const ObserverHandle handle = next_++;
    if (refusedPath(path, observer.failed)) return handle;
    observers_.emplace(handle, std::move(observer));
    sendOrQueue({{"op", "observe"}, {"id", handle}, {"path", path}, {"event", event}});
    return handle;
}

void HttpDatabase::removeObserver(ObserverHandle handle) {
    if (observers_.erase(handle)) sendOrQueue({{"op", "cancel"}, {"id", handle}});
}

void HttpDatabase::sendOrQueue(const nlohmann::json& message) {
    if (connected_) {
        socket_->sendTextMessage(QString::fromStdString(message.dump()));
        return;
    }
    queued_.push_back(message.dump());
    if (socket_ || opening_) return;
    // Opened with the account's token, once a stored sign-in's renewal is in.
    opening_ = true;
    connection_->whenTokenSettled([this, alive = std::weak_ptr(alive_)] {
        if (!alive.lock()) return;
        opening_ = false;
        if (!socket_) openSocket();
    });
}

void HttpDatabase::openSocket() {
    QUrl address = connection_->address("/v1/observe");
    address.setScheme(address.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                                 : QStringLiteral("ws"));
    QNetworkRequest request(address);
    if (connection_->idToken)
        request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(*connection_->idToken));
    socket_ = std::make_unique<QWebSocket>();
    // An observer's message is one JSON answer: bounded like the others.
    socket_->setMaxAllowedIncomingMessageSize(HttpConnection::jsonAnswerLimit);
    socket_->setMaxAllowedIncomingFrameSize(HttpConnection::jsonAnswerLimit);
    socket_->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(socket_.get(), &QWebSocket::connected, socket_.get(), [this] {
        connected_ = true;
        for (const auto& message : std::exchange(queued_, {}))
            socket_->sendTextMessage(QString::fromStdString(message));
    });
    QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, socket_.get(),
                     [this](const QString& text) { received(text); });
    QObject::connect(socket_.get(), &QWebSocket::disconnected, socket_.get(), [this] {
        if (socket_ && socket_->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            qCWarning(httpDatabaseLog, "an observer message longer than %lld bytes was refused",
                      static_cast<long long>(HttpConnection::jsonAnswerLimit));
        lost(observerConnectionLost);
    });
    socket_->open(request);
}

void HttpDatabase::received(const QString& text) {
    const auto message = parseBoundedJSONOrDiscarded(text.toStdString());
    const auto& id = jsonMember(message, "id");
    if (!id.is_number_unsigned()) {
        lost({BackendError::Code::malformedAnswer,
              "The Pilvar service sent an observer message the client cannot read."});
        return;
    }
    const auto found = observers_.find(id.get<ObserverHandle>());
    if (found == observers_.end()) return;
    if (const auto& error = jsonMember(message, "error"); !error.is_null()) {
        const auto failed = found->second.failed;
        observers_.erase(found);
        const auto& text = jsonMember(error, "message");
        if (failed)
            failed({BackendError::Code::refused,
                    text.is_string() ? text.get<std::string>() : "observation refused"});
        return;
    }
    if (!message.contains("value")) return;
    // Copied: an observer may remove itself.
    if (auto onValue = found->second.onValue) {
        onValue(message["value"]);
    } else if (auto onChild = found->second.onChild) {
        const auto& key = jsonMember(message, "key");
        if (key.is_string()) onChild(key.get<std::string>(), message["value"]);
    }
}

void HttpDatabase::lost(const BackendError& error) {
    // The socket goes later: this may run inside one of its signals.
    if (socket_) {
        socket_->disconnect();
        socket_->abort();
        socket_.release()->deleteLater();
    }
    connected_ = false;
    queued_.clear();
    // Every observation ends; their values heard so far stay with the callers.
    for (auto& [handle, observer] : std::exchange(observers_, {}))
        if (observer.failed) observer.failed(error);
}

}  // namespace mnemix::backend

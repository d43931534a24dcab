#include "extensions/WebWindowsLink.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <utility>

#include "common/JSONCoding.h"
#include "communicator/Framing.h"

using mnemix::typedMember;
using nlohmann::json;

namespace tavrinox::extensions {

namespace {

json errorJSON(const ExtensionError& error) {
    return {{"kind", static_cast<int>(error.kind())}, {"text", error.text()}};
}

ExtensionError errorFrom(const json& error) {
    const int kind = typedMember<int>(error, "kind").value_or(0);
    const bool known = kind >= 0 && kind <= static_cast<int>(ExtensionError::Kind::notPermitted);
    return ExtensionError(known ? static_cast<ExtensionError::Kind>(kind) : ExtensionError::Kind::other,
                          typedMember<std::string>(error, "text").value_or(std::string()));
}

// Every field the other side sends is read by its type: a message with one
// of another type is dropped, since the other end runs a web engine whose
// pages may be anyone's.
void dropped(const char* why) {
    qWarning("Web windows: a message was dropped: %s", why);
}

const json& emptyObject() {
    static const json empty = json::object();
    return empty;
}

}  // namespace

WebWindowsLink::WebWindowsLink(int descriptor, Handler handler, QObject* parent)
    : QObject(parent), socket_(new QLocalSocket(this)), handler_(std::move(handler)) {
    socket_->setSocketDescriptor(descriptor);
    connect(socket_, &QLocalSocket::readyRead, this, &WebWindowsLink::readable);
    connect(socket_, &QLocalSocket::disconnected, this, &WebWindowsLink::end);
    connect(socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error == QLocalSocket::PeerClosedError || socket_->state() != QLocalSocket::ConnectedState) end();
    });
}

WebWindowsLink::~WebWindowsLink() {
    ended = nullptr;
    socket_->disconnect(this);
}

bool WebWindowsLink::isOpen() const {
    return !ended_ && socket_->state() == QLocalSocket::ConnectedState;
}

void WebWindowsLink::flush() {
    while (isOpen() && socket_->bytesToWrite() > 0 && socket_->waitForBytesWritten(1000)) {
    }
}

void WebWindowsLink::send(const json& message) {
    if (!isOpen()) return;
    const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    const auto frame = ostrivan::framing::frame(QByteArray::fromStdString(text));
    if (!frame) {
        qWarning("Web windows: a message of %zu bytes is too long to send", text.size());
        return;
    }
    socket_->write(*frame);
}

void WebWindowsLink::tell(const std::string& method, const json& params) {
    send({{"tell", method}, {"params", params}});
}

void WebWindowsLink::ask(const std::string& method, const json& params, Answer answer) {
    if (!isOpen()) {
        // Answered later, as when open.
        QTimer::singleShot(0, this, [answer = std::move(answer)] {
            answer(std::nullopt, ExtensionError::other("The web windows' process ended"));
        });
        return;
    }
    const std::int64_t id = nextQuestion_++;
    answers_[id] = std::move(answer);
    send({{"ask", id}, {"method", method}, {"params", params}});
}

std::optional<json> WebWindowsLink::askAndWait(const std::string& method, const json& params,
                                               std::chrono::milliseconds limit) {
    if (!isOpen() || waitingFor_) return std::nullopt;
    const std::int64_t id = nextQuestion_++;
    waitingFor_ = id;
    waitedAnswer_.reset();
    send({{"ask", id}, {"method", method}, {"params", params}});
    socket_->flush();
    const QDeadlineTimer deadline(limit.count());
    // Read here, not through the signal: a wait inside a handler of what
    // was read (a window asks the app while it is rendered) gets no second
    // readyRead.
    readable();
    while (!waitedAnswer_ && isOpen() && !deadline.hasExpired()) {
        const bool more =
            socket_->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        readable();
        if (!more && socket_->state() != QLocalSocket::ConnectedState) break;
    }
    waitingFor_ = 0;
    std::optional<json> answer = std::move(waitedAnswer_);
    waitedAnswer_.reset();
    // What came meanwhile is handled once this caller went on.
    if (!later_.empty()) QTimer::singleShot(0, this, &WebWindowsLink::handleReceived);
    if (!answer || answer->contains("error")) return std::nullopt;
    return answer->value("result", json());
}

void WebWindowsLink::readable() {
    const QByteArray bytes = socket_->readAll();
    received_.append(bytes.constData(), bytes.size());
    for (QByteArray body;;) {
        const auto next = received_.next(body);
        if (next == ostrivan::framing::Reader::Next::needMore) break;
        if (next == ostrivan::framing::Reader::Next::tooLong) {
            qWarning("Web windows: a message is too long; the link ends");
            socket_->abort();
            return end();
        }
        json message = json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
        if (!message.is_object()) {
            qWarning("Web windows: a message that is no JSON object was dropped");
            continue;
        }
        // The answer a wait is for is taken at once; the rest keeps its order.
        if (waitingFor_ && typedMember<std::int64_t>(message, "answer") == waitingFor_)
            waitedAnswer_ = std::move(message);
        else
            later_.push_back(std::move(message));
    }
    if (!waitingFor_) handleReceived();
}

void WebWindowsLink::handleReceived() {
    if (handling_ || waitingFor_) return;
    handling_ = true;
    const QPointer<WebWindowsLink> alive(this);
    while (alive && !waitingFor_ && !later_.empty()) {
        json message = std::move(later_.front());
        later_.pop_front();
        handle(message);
    }
    if (alive) handling_ = false;
}

void WebWindowsLink::handle(const json& message) {
    if (message.contains("answer")) {
        const auto id = typedMember<std::int64_t>(message, "answer");
        if (!id) return dropped("its answer's number is no integer");
        const auto it = answers_.find(*id);
        if (it == answers_.end()) return;
        Answer answer = std::move(it->second);
        answers_.erase(it);
        try {
            if (const auto error = message.find("error"); error != message.end())
                return answer(std::nullopt, errorFrom(*error));
            return answer(message.value("result", json()), std::nullopt);
        } catch (const json::exception& error) {
            // A result of another shape than the question's.
            qWarning("Web windows: an answer could not be read: %s", error.what());
            return;
        }
    }
    const bool question = message.contains("ask");
    if (question && !typedMember<std::int64_t>(message, "ask"))
        return dropped("its question's number is no integer");
    const auto method = typedMember<std::string>(message, question ? "method" : "tell");
    if (!method) return dropped(question ? "its method is no text" : "what it tells is no text");
    const auto params = message.find("params");
    if (params != message.end() && !params->is_object()) return dropped("its parameters are no object");
    const json& parameters = params != message.end() ? *params : emptyObject();
    json reply;
    try {
        reply = {{"result", handler_(*method, parameters)}};
    } catch (const ExtensionError& error) {
        reply = {{"error", errorJSON(error)}};
    } catch (const std::exception& error) {
        reply = {{"error", errorJSON(ExtensionError::other(error.what()))}};
    }
    if (!question) {
        if (reply.contains("error"))
            qWarning("Web windows: \"%s\" failed: %s", method->c_str(),
                     reply["error"].value("text", std::string()).c_str());
        return;
    }
    reply["answer"] = message.at("ask");
    send(reply);
}

void WebWindowsLink::end() {
    if (ended_) return;
    ended_ = true;
    auto answers = std::move(answers_);
    answers_.clear();
    for (auto& [id, answer] : answers)
        answer(std::nullopt, ExtensionError::other("The web windows' process ended"));
    // Its holder may let this go from the call.
    if (auto callback = std::exchange(ended, nullptr)) callback();
}

}  // namespace tavrinox::extensions

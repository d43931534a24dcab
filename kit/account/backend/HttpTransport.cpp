#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "account/backend/HttpBackend.h"
#include "common/JSONCoding.h"
#include "platform/Keychain.h"

namespace mnemix::backend {

const std::vector<std::pair<BackendError::Code, std::string>>& errorCodeNames() {
    using C = BackendError::Code;
    static const std::vector<std::pair<C, std::string>> names{
        {C::wrongCredentials, "wrongCredentials"}, {C::emailInUse, "emailInUse"},
        {C::weakPassword, "weakPassword"},         {C::invalidEmail, "invalidEmail"},
        {C::notSignedIn, "notSignedIn"},           {C::notFound, "notFound"},
        {C::invalidPath, "invalidPath"},           {C::cloudAccountNeeded, "cloudAccountNeeded"},
        {C::unreachable, "unreachable"},           {C::timeout, "timeout"},
        {C::malformedAnswer, "malformedAnswer"},   {C::noDataNoError, "noDataNoError"},
        {C::functionError, "functionError"},       {C::refused, "refused"},
    };
    return names;
}

namespace {
Q_LOGGING_CATEGORY(httpTransportLog, "MnemixKit.Account.Http")

BackendError serviceError(int status, const QByteArray& body) {
    const auto json =
        parseBoundedJSONOrDiscarded(std::string_view(body.constData(), std::size_t(body.size())));
    const auto& error = jsonMember(json, "error");
    const auto& code = jsonMember(error, "code");
    const auto& message = jsonMember(error, "message");
    if (!code.is_string() || !message.is_string())
        return {BackendError::Code::malformedAnswer,
                "The Pilvar service answered " + std::to_string(status) + " without saying why."};
    for (const auto& [c, name] : errorCodeNames())
        if (name == code.get<std::string>()) return {c, message.get<std::string>()};
    return {BackendError::Code::refused, message.get<std::string>()};
}
}  // namespace

HttpConnection::HttpConnection(BackendConfiguration configuration)
    : configuration_(std::move(configuration)) {
    if (!isAllowedBackendAddress(configuration_.url))
        throw BackendConfigurationError(
            "The backend address " + configuration_.url +
            " is refused: only https addresses are used (http only to this machine).");
    // Answers are read on a thread of their own, so a busy main thread (as
    // at the app's start) cannot let a long one pile up unread.
    networkThread_.setObjectName(QStringLiteral("backend network"));
    networkThread_.start();
    network_ = new QNetworkAccessManager;
    // Never a proxy: a loopback service stays on this machine.
    network_->setProxy(QNetworkProxy::NoProxy);
    network_->moveToThread(&networkThread_);
}

HttpConnection::~HttpConnection() {
    // Replies under way end with their manager, on its thread.
    QMetaObject::invokeMethod(
        network_, [network = network_] { delete network; }, Qt::BlockingQueuedConnection);
    networkThread_.quit();
    networkThread_.wait();
}

std::string HttpConnection::encodedPath(const std::string& path) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto end = path.find('/', start);
        const auto key = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!out.empty() || start > 0) out += '/';
        out += QUrl::toPercentEncoding(QString::fromStdString(key)).toStdString();
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

QUrl HttpConnection::address(const std::string& target) const {
    std::string base = configuration_.url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return QUrl(QString::fromStdString(base + target), QUrl::StrictMode);
}

Promise<HttpConnection::Answer> HttpConnection::send(Request request) {
    // Authorized requests wait for the token a stored sign-in is renewing.
    if (request.authorized && tokenPending_) {
        Promise<Answer> answer;
        whenTokenSettled([this, request = std::move(request), answer]() mutable {
            send(std::move(request))
                .then(
                    executors::immediate, [answer](const Answer& a) { answer.fulfill(a); },
                    [answer](std::exception_ptr error) { answer.reject(error); });
        });
        return answer;
    }
    QNetworkRequest r(address(request.target));
    const int timeoutMs = static_cast<int>(configuration_.timeoutSeconds * 1000);
    r.setTransferTimeout(timeoutMs);
    // Redirects could lead off the service; they are answers like others.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!request.body.isEmpty() || request.method == "PUT" || request.method == "POST")
        r.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    for (const auto& [name, value] : request.headers) r.setRawHeader(name, value);
    if (request.authorized && idToken)
        r.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(*idToken));
    Promise<Answer> answer;
    QMetaObject::invokeMethod(network_,
                              [network = network_, r, request = std::move(request), answer, timeoutMs] {
                                  sendOnNetworkThread(*network, r, request, answer, timeoutMs);
                              });
    return answer;
}

void HttpConnection::sendOnNetworkThread(QNetworkAccessManager& network, const QNetworkRequest& r,
                                         const Request& request, Promise<Answer> answer, int timeoutMs) {
    QNetworkReply* reply = network.sendCustomRequest(r, request.method, request.body);
    // The body is taken as it comes, so no more than the limit is ever held.
    struct Body {
        QByteArray bytes;
        bool tooLong = false;
        bool late = false;
    };
    auto body = std::make_shared<Body>();
    const qint64 limit = request.answerLimit;
    const std::string what =
        request.method.toStdString() + " " + request.target.substr(0, request.target.find('?'));
    const auto refuse = [reply, body, limit, what] {
        if (body->tooLong) return;
        body->tooLong = true;
        body->bytes.clear();
        qCWarning(httpTransportLog, "the answer to %s is longer than %lld bytes; refused", what.c_str(),
                  static_cast<long long>(limit));
        reply->abort();
    };
    // The transfer time-out only bounds a pause: this bounds the whole answer.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, body, what] {
        body->late = true;
        qCWarning(httpTransportLog, "the answer to %s took longer than the time-out; cancelled",
                  what.c_str());
        reply->abort();
    });
    deadline->start(timeoutMs);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, refuse] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > limit) refuse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, limit, refuse] {
        if (body->tooLong) return;
        body->bytes += reply->read(limit + 1 - body->bytes.size());
        if (body->bytes.size() > limit) refuse();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answer, body, limit, refuse] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!body->tooLong && !body->late) body->bytes += reply->read(limit + 1 - body->bytes.size());
        if (!body->late && body->bytes.size() > limit) refuse();
        if (body->tooLong) {
            answer.rejectWith(BackendError(BackendError::Code::malformedAnswer,
                                           "The Pilvar service's answer is longer than " +
                                               std::to_string(limit / (1024 * 1024)) +
                                               " MiB, the most this request reads; it was refused."));
            return;
        }
        if (body->late) {
            answer.rejectWith(
                BackendError(BackendError::Code::timeout, "The Pilvar service did not answer in time."));
            return;
        }
        const QByteArray& bodyBytes = body->bytes;
        if (status == 0 || (reply->error() != QNetworkReply::NoError && status < 400)) {
            if (reply->error() == QNetworkReply::OperationCanceledError ||
                reply->error() == QNetworkReply::TimeoutError)
                answer.rejectWith(
                    BackendError(BackendError::Code::timeout, "The Pilvar service did not answer in time."));
            else
                answer.rejectWith(BackendError(
                    BackendError::Code::unreachable,
                    "The Pilvar service cannot be reached: " + reply->errorString().toStdString()));
            return;
        }
        if (status < 200 || status > 299) {
            answer.rejectWith(serviceError(status, bodyBytes));
            return;
        }
        answer.fulfill({status, bodyBytes, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()});
    });
}

void HttpConnection::awaitToken() {
    tokenPending_ = true;
}

void HttpConnection::tokenSettled() {
    if (!std::exchange(tokenPending_, false)) return;
    for (auto& go : std::exchange(waiting_, {})) go();
}

void HttpConnection::whenTokenSettled(std::function<void()> go) {
    if (tokenPending_)
        waiting_.push_back(std::move(go));
    else
        go();
}

Promise<nlohmann::json> HttpConnection::call(const QByteArray& method, const std::string& target,
                                             const nlohmann::json& body, bool authorized) {
    Request request;
    request.method = method;
    request.target = target;
    if (!body.is_null()) request.body = QByteArray::fromStdString(body.dump());
    request.authorized = authorized;
    Promise<nlohmann::json> result;
    send(std::move(request))
        .then(
            executors::immediate,
            [result](const Answer& answer) {
                auto json = parseBoundedJSONOrDiscarded(
                    std::string_view(answer.body.constData(), std::size_t(answer.body.size())));
                if (!json.is_object())
                    result.rejectWith(
                        BackendError(BackendError::Code::malformedAnswer,
                                     "The Pilvar service's answer is not what the client reads."));
                else
                    result.fulfill(std::move(json));
            },
            [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Backend makeHttpBackend(const BackendConfiguration& configuration,
                        std::shared_ptr<platform::SecretStore> secrets) {
    auto connection = std::make_shared<HttpConnection>(configuration);
    Backend backend;
    backend.account = std::make_shared<HttpAccountService>(connection, std::move(secrets));
    backend.database = std::make_shared<HttpDatabase>(connection);
    backend.storage = std::make_shared<HttpObjectStorage>(connection);
    backend.functions = std::make_shared<HttpFunctions>(connection);
    backend.kind = "http";
    return backend;
}

}  // namespace mnemix::backend

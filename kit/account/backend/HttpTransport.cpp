#include <QLoggingCategory>
#include <QUrl>
#include <cmath>

#include "account/backend/HttpBackend.h"
#include "common/JSONCoding.h"
#include "common/PoolTask.h"
#include "platform/Keychain.h"
#include "platform/net/Http.h"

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

// Sends the request and reads its answer on this (worker) thread. The body
// is taken as it comes and the transfer stops at the bound, so no more than
// the bound and one read of the socket is ever held.
void transfer(const platform::http::Request& request, const std::string& what, qint64 limit,
              Promise<HttpConnection::Answer> answer) {
    QByteArray body;
    platform::http::Response response;
    try {
        response = platform::http::perform(request, [&body](std::string_view bytes) {
            body.append(bytes.data(), qsizetype(bytes.size()));
            return true;
        });
    } catch (const platform::http::TransportError& error) {
        if (error.timedOut()) {
            qCWarning(httpTransportLog, "the answer to %s took longer than the time-out; cancelled",
                      what.c_str());
            answer.rejectWith(
                BackendError(BackendError::Code::timeout, "The Pilvar service did not answer in time."));
        } else {
            answer.rejectWith(
                BackendError(BackendError::Code::unreachable,
                             std::string("The Pilvar service cannot be reached: ") + error.what()));
        }
        return;
    }
    if (response.bodyStopped) {
        qCWarning(httpTransportLog, "the answer to %s is longer than %lld bytes; refused", what.c_str(),
                  static_cast<long long>(limit));
        answer.rejectWith(BackendError(BackendError::Code::malformedAnswer,
                                       "The Pilvar service's answer is longer than " +
                                           std::to_string(limit / (1024 * 1024)) +
                                           " MiB, the most this request reads; it was refused."));
        return;
    }
    const int status = static_cast<int>(response.status);
    if (status < 200 || status > 299) {
        // Only a 2xx body goes to the reader; the others are the service's words.
        answer.rejectWith(serviceError(status, QByteArray::fromStdString(response.body)));
        return;
    }
    answer.fulfill({status, std::move(body),
                    QByteArray::fromStdString(response.header("Content-Type").value_or(std::string()))});
}
}  // namespace

HttpConnection::HttpConnection(BackendConfiguration configuration)
    : configuration_(std::move(configuration)) {
    if (!isAllowedBackendAddress(configuration_.url))
        throw BackendConfigurationError(
            "The backend address " + configuration_.url +
            " is refused: only https addresses are used (http only to this machine).");
    // Each request blocks a worker while its answer is read, so a busy main
    // thread (as at the app's start) never lets a long one pile up unread.
    workers_.setObjectName(QStringLiteral("backend network"));
    workers_.setMaxThreadCount(16);
}

HttpConnection::~HttpConnection() {
    // The requests under way end within about a second (at once after a
    // quit, which abandons them first).
    closing_ = true;
    workers_.waitForDone();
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
    const QUrl url = address(request.target);
    if (!url.isValid())
        return Promise<Answer>::rejected(std::make_exception_ptr(
            BackendError(BackendError::Code::unreachable, "The Pilvar service's address is not valid.")));
    platform::http::Request r;
    r.method = request.method.toStdString();
    r.url = url.toString(QUrl::FullyEncoded).toStdString();
    // Never a proxy: a loopback service stays on this machine.
    r.direct = true;
    // The time-out bounds a pause (also while connecting) and the whole answer.
    const auto timeout =
        std::chrono::milliseconds(std::max<long long>(1, std::llround(configuration_.timeoutSeconds * 1000)));
    r.idleTimeout = std::chrono::ceil<std::chrono::seconds>(timeout);
    r.totalTimeout = timeout;
    r.bodyLimit = std::size_t(request.answerLimit);
    r.cancelled = &closing_;
    if (!request.body.isEmpty() || request.method == "PUT" || request.method == "POST") {
        r.body = request.body.toStdString();
        r.headers.push_back({"Content-Type", request.contentType.toStdString()});
    }
    for (const auto& [name, value] : request.headers)
        r.headers.push_back({name.toStdString(), value.toStdString()});
    if (request.authorized && idToken) r.headers.push_back({"Authorization", "Bearer " + *idToken});
    const std::string what =
        request.method.toStdString() + " " + request.target.substr(0, request.target.find('?'));
    Promise<Answer> answer;
    startInPool(workers_, [r = std::move(r), what, limit = request.answerLimit, answer] {
        transfer(r, what, limit, answer);
    });
    return answer;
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

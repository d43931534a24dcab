#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "account/backend/HttpBackend.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "common/TextHelpers.h"
#include "platform/Keychain.h"

namespace mnemix::backend {

namespace {
Q_LOGGING_CATEGORY(httpAccountLog, "MnemixKit.Account.Http")

struct SignedIn {
    AccountUser user;
    std::string idToken;
    std::string refreshToken;
};

std::optional<SignedIn> signedInFrom(const nlohmann::json& answer) {
    const auto& uid = jsonMember(answer, "uid");
    const auto& idToken = jsonMember(answer, "idToken");
    const auto& refreshToken = jsonMember(answer, "refreshToken");
    if (!uid.is_string() || uid.get<std::string>().empty() || !idToken.is_string() ||
        !refreshToken.is_string())
        return std::nullopt;
    SignedIn s;
    s.user.uid = uid.get<std::string>();
    if (const auto& email = jsonMember(answer, "email"); email.is_string())
        s.user.email = email.get<std::string>();
    s.idToken = idToken.get<std::string>();
    s.refreshToken = refreshToken.get<std::string>();
    return s;
}

std::string storedSignIn(const SignedIn& s) {
    nlohmann::json stored = {{"uid", s.user.uid}, {"refreshToken", s.refreshToken}};
    if (s.user.email) stored["email"] = *s.user.email;
    return stored.dump();
}
}  // namespace

HttpAccountService::HttpAccountService(std::shared_ptr<HttpConnection> connection,
                                       std::shared_ptr<platform::SecretStore> secrets)
    : connection_(std::move(connection)), secrets_(std::move(secrets)), state_(std::make_shared<State>()) {
    restore();
}

HttpAccountService::~HttpAccountService() = default;

std::string HttpAccountService::secretKey() const {
    return "backend sign-in " + connection_->configuration().url;
}

void HttpAccountService::restore() {
    if (!secrets_) {
        state_->restored = true;
        return;
    }
    connection_->awaitToken();
    secrets_->read(secretKey(), [weak = std::weak_ptr(state_), connection = connection_, secrets = secrets_,
                                 key = secretKey(),
                                 changes = state_->changes](std::optional<std::string> value, std::string) {
        auto state = weak.lock();
        if (!state) {
            connection->tokenSettled();
            return;
        }
        if (state->changes != changes) {
            // The user signed in or out while it was read: that is newer.
            connection->tokenSettled();
            state->restored = true;
            for (const auto& [handle, listener] : state->listeners) deliver(state, handle);
            return;
        }
        const auto stored = value ? parseBoundedJSONOrDiscarded(*value) : nlohmann::json();
        const auto& uid = jsonMember(stored, "uid");
        const auto& refreshToken = jsonMember(stored, "refreshToken");
        if (uid.is_string() && !usableAccountID(uid.get<std::string>())) {
            // Kept by an earlier build, which took any id: forgotten, so the
            // user signs in anew instead of the app failing at every start.
            qCWarning(httpAccountLog, "the stored sign-in's account id %s is refused; signed out",
                      loggableText(uid.get<std::string>()).c_str());
            secrets->remove(key, [](const std::string&) {});
        } else if (uid.is_string() && refreshToken.is_string()) {
            state->user = AccountUser{uid.get<std::string>(), std::nullopt};
            if (const auto& email = jsonMember(stored, "email"); email.is_string())
                state->user->email = email.get<std::string>();
            state->refreshToken = refreshToken.get<std::string>();
        }
        state->restored = true;
        // The first notification of every listener reports what was stored.
        for (const auto& [handle, listener] : state->listeners) deliver(state, handle);
        if (!state->refreshToken) {
            connection->tokenSettled();
            return;
        }
        // An answer about this sign-in changes nothing once another took its place.
        renew(weak, connection, secrets, key, *state->refreshToken, 0);
    });
}

namespace {
// Failed renewals in a row before the account shows the problem.
constexpr int failuresShown = 3;
// The pause before the next try: 1 s, doubled after each failure, at most 5 min.
std::chrono::milliseconds pauseAfter(int failures) {
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(1LL << std::min(failures - 1, 9)),
                                               std::chrono::minutes(5));
}
}  // namespace

void HttpAccountService::renew(std::weak_ptr<State> weak, std::shared_ptr<HttpConnection> connection,
                               std::shared_ptr<platform::SecretStore> secrets, std::string key,
                               std::string tried, int failures) {
    connection->call("POST", "/v1/accounts/token", {{"refreshToken", tried}}, false)
        .then(
            executors::main,
            [weak, connection, secrets, key, tried](const nlohmann::json& answer) {
                auto state = weak.lock();
                const auto renewed = signedInFrom(answer);
                if (!state || !renewed || state->refreshToken != tried) {
                    connection->tokenSettled();
                    return;
                }
                connection->idToken = renewed->idToken;
                connection->tokenSettled();
                if (state->problem) {
                    state->problem.reset();
                    qCInfo(httpAccountLog, "the sign-in was renewed");
                    for (const auto& [handle, listener] : state->listeners) deliver(state, handle);
                }
                if (renewed->refreshToken != state->refreshToken) {
                    state->refreshToken = renewed->refreshToken;
                    secrets->write(key, storedSignIn(*renewed), [](const std::string&) {});
                }
            },
            [weak, connection, secrets, key, tried, failures](std::exception_ptr error) {
                auto state = weak.lock();
                const auto code = errorCode(error);
                if (!state || state->refreshToken != tried) {
                    // Another sign-in or a sign-out took its place and settled the token.
                    connection->tokenSettled();
                    return;
                }
                if (code == BackendError::Code::wrongCredentials || code == BackendError::Code::notSignedIn) {
                    // The service no longer knows the sign-in: it ends here too,
                    // and what waited fails as it would signed out.
                    connection->tokenSettled();
                    qCInfo(httpAccountLog, "the stored sign-in was refused; signed out");
                    secrets->remove(key, [](const std::string&) {});
                    state->user.reset();
                    state->refreshToken.reset();
                    state->problem.reset();
                    for (const auto& [handle, listener] : state->listeners) deliver(state, handle);
                    return;
                }
                // Unreachable, timed out, an answer it cannot read: without the
                // token every request would be refused, so they wait for the
                // next try.
                const int failed = failures + 1;
                const auto pause = pauseAfter(failed);
                const std::string why = errorText(error);
                qCWarning(httpAccountLog, "the sign-in's renewal failed (%s); tried again in %lld s",
                          why.c_str(), static_cast<long long>(pause.count() / 1000));
                if (failed == failuresShown) {
                    state->problem = "Pilvar cannot renew your sign-in with its service: " + why +
                                     " It keeps trying; until then nothing reaches your account.";
                    for (const auto& [handle, listener] : state->listeners) deliver(state, handle);
                }
                QTimer::singleShot(pause, QCoreApplication::instance(),
                                   [weak, connection, secrets, key, tried, failed] {
                                       const auto alive = weak.lock();
                                       if (!alive || alive->refreshToken != tried) return;
                                       renew(weak, connection, secrets, key, tried, failed);
                                   });
            });
}

void HttpAccountService::deliver(const std::shared_ptr<State>& state, ObserverHandle handle) {
    runOnMain([weak = std::weak_ptr(state), handle, user = state->user] {
        auto alive = weak.lock();
        if (!alive) return;
        if (auto found = alive->listeners.find(handle); found != alive->listeners.end()) {
            auto call = found->second;
            call(user);
        }
    });
}

void HttpAccountService::changed(std::optional<AccountUser> user) {
    if (user == state_->user) return;
    state_->user = std::move(user);
    if (!state_->restored) return;
    for (const auto& [handle, listener] : state_->listeners) deliver(state_, handle);
}

ObserverHandle HttpAccountService::addStateListener(StateListener listener) {
    const ObserverHandle handle = state_->next++;
    state_->listeners[handle] = std::move(listener);
    // Before the stored sign-in is read, the first notification waits for it.
    if (state_->restored) deliver(state_, handle);
    return handle;
}

void HttpAccountService::removeStateListener(ObserverHandle handle) {
    state_->listeners.erase(handle);
}

Promise<AccountUser> HttpAccountService::signInWith(const std::string& target, const nlohmann::json& body) {
    Promise<AccountUser> result;
    connection_->call("POST", target, body, false)
        .then(
            executors::main,
            [this, result, weak = std::weak_ptr(state_)](const nlohmann::json& answer) {
                if (!weak.lock()) return;
                const auto signedIn = signedInFrom(answer);
                if (signedIn && !usableAccountID(signedIn->user.uid)) {
                    // Every record of the account lives under its id.
                    qCWarning(httpAccountLog, "the service's account id %s is refused",
                              loggableText(signedIn->user.uid).c_str());
                    result.rejectWith(BackendError(
                        BackendError::Code::malformedAnswer,
                        "The Pilvar service gave this account an id that cannot be used (it holds \"/\", "
                        "\".\", \"#\", \"$\", \"[\", \"]\" or a control character, or is too long). "
                        "The account is not signed in."));
                    return;
                }
                if (!signedIn) {
                    result.rejectWith(BackendError(BackendError::Code::malformedAnswer,
                                                   "The Pilvar service's sign-in answer is incomplete."));
                    return;
                }
                connection_->idToken = signedIn->idToken;
                connection_->tokenSettled();
                state_->refreshToken = signedIn->refreshToken;
                ++state_->changes;
                const auto finish = [this, result, weak, user = signedIn->user](const std::string& error) {
                    if (!error.empty())
                        qCWarning(httpAccountLog, "the sign-in is not kept for the next start: %s",
                                  error.c_str());
                    if (!weak.lock()) return;
                    changed(user);
                    result.fulfill(user);
                };
                if (secrets_)
                    secrets_->write(secretKey(), storedSignIn(*signedIn), finish);
                else
                    finish("there is no Secret Service");
            },
            [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Promise<AccountUser> HttpAccountService::signIn(const std::string& email, const std::string& password) {
    return signInWith("/v1/accounts/signIn", {{"email", email}, {"password", password}});
}

Promise<AccountUser> HttpAccountService::signUp(const std::string& email, const std::string& password) {
    return signInWith("/v1/accounts/signUp", {{"email", email}, {"password", password}});
}

Promise<Done> HttpAccountService::sendPasswordReset(const std::string& email) {
    Promise<Done> result;
    connection_->call("POST", "/v1/accounts/sendPasswordReset", {{"email", email}}, false)
        .then(
            executors::main, [result](const nlohmann::json&) { result.fulfill({}); },
            [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Promise<Done> HttpAccountService::signOut() {
    Promise<Done> result;
    const auto finish = [this, result, weak = std::weak_ptr(state_)](const std::string& error) {
        if (!weak.lock()) return;
        if (!error.empty()) {
            // The sign-in would come back at the next start.
            result.rejectWith(
                BackendError(BackendError::Code::refused, "The sign-in cannot be removed: " + error));
            return;
        }
        ++state_->changes;
        if (const auto token = std::exchange(state_->refreshToken, std::nullopt))
            // The service forgets the sign-in too; its answer changes nothing here.
            connection_->call("POST", "/v1/accounts/signOut", {{"refreshToken", *token}}, true)
                .then(executors::immediate, {}, [](std::exception_ptr) {});
        connection_->idToken.reset();
        connection_->tokenSettled();
        changed(std::nullopt);
        result.fulfill({});
    };
    if (secrets_)
        secrets_->remove(secretKey(), finish);
    else
        finish({});
    return result;
}

}  // namespace mnemix::backend

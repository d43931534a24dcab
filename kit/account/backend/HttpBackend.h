#pragma once

#include <QByteArray>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QWebSocket>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "account/backend/Backend.h"
#include "account/backend/BackendConfiguration.h"

namespace platform {
class SecretStore;
}

// The client of our backend protocol (docs/backend-protocol.md): HTTP
// requests with JSON bodies and one WebSocket for the database's
// observers. Main thread only.
namespace mnemix::backend {

// The protocol's names of the error codes.
const std::vector<std::pair<BackendError::Code, std::string>>& errorCodeNames();

// One service: its address, the requests in flight and the account's
// token, which authorized requests carry.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    // Throws BackendConfigurationError for an address that is neither https
    // nor http to this machine.
    explicit HttpConnection(BackendConfiguration configuration);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    struct Answer {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
    };
    struct Request {
        QByteArray method;
        // Below the service's address, e.g. "/v1/db/users/u1"; keys already
        // percent-encoded.
        std::string target;
        QByteArray body;
        QByteArray contentType = "application/json";
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        bool authorized = true;
        // The longest answer body read; a longer one is refused.
        qint64 answerLimit = jsonAnswerLimit;
    };
    // Far above any JSON answer of the protocol; objects (packages,
    // pictures) may be larger.
    static constexpr qint64 jsonAnswerLimit = 16 * 1024 * 1024;
    static constexpr qint64 objectAnswerLimit = 256 * 1024 * 1024;
    // The answer of a 2xx status; rejected with the service's error, a
    // time-out or an unreachable service.
    Promise<Answer> send(Request request);
    // A JSON request whose answer is a JSON object.
    Promise<nlohmann::json> call(const QByteArray& method, const std::string& target,
                                 const nlohmann::json& body, bool authorized = true);

    QUrl address(const std::string& target) const;
    const BackendConfiguration& configuration() const { return configuration_; }

    // The account's token for authorized requests; none signed out.
    std::optional<std::string> idToken;
    // While a stored sign-in is read and its token renewed, authorized
    // requests (and the observer connection) wait, also while a failed
    // renewal is tried again, then go with the token (or without, once the
    // sign-in ended).
    void awaitToken();
    void tokenSettled();
    // Runs `go` once no token is awaited: at once, or at tokenSettled().
    void whenTokenSettled(std::function<void()> go);

    // The path's keys, each percent-encoded, joined by "/".
    static std::string encodedPath(const std::string& path);

private:
    BackendConfiguration configuration_;
    // Set at the end: the requests under way stop.
    std::atomic<bool> closing_{false};
    // Each request blocks one of them while its answer is read.
    QThreadPool workers_;
    bool tokenPending_ = false;
    std::vector<std::function<void()>> waiting_;
};

// Sign-in state with the refresh token kept only in the Secret Service.
class HttpAccountService : public AccountService {
public:
    HttpAccountService(std::shared_ptr<HttpConnection> connection,
                       std::shared_ptr<platform::SecretStore> secrets);
    ~HttpAccountService() override;

    Promise<AccountUser> signIn(const std::string& email, const std::string& password) override;
    Promise<AccountUser> signUp(const std::string& email, const std::string& password) override;
    Promise<Done> sendPasswordReset(const std::string& email) override;
    Promise<Done> signOut() override;
    std::optional<AccountUser> currentUser() const override { return state_->user; }
    bool canSignOut() const override { return true; }
    std::optional<std::string> signInProblem() const override { return state_->problem; }
    ObserverHandle addStateListener(StateListener listener) override;
    void removeStateListener(ObserverHandle handle) override;

    // The Secret Service key of this service's sign-in.
    std::string secretKey() const;

private:
    struct State {
        std::optional<AccountUser> user;
        std::optional<std::string> refreshToken;
        // The stored sign-in has been read (or there was none).
        bool restored = false;
        // Sign-ins and sign-outs so far: a stored sign-in read after one is stale.
        std::uint64_t changes = 0;
        std::map<ObserverHandle, StateListener> listeners;
        ObserverHandle next = 1;
        // Set once the renewal failed a few times in a row.
        std::optional<std::string> problem;
    };
    Promise<AccountUser> signInWith(const std::string& target, const nlohmann::json& body);
    void restore();
    // Renews the stored sign-in's token; a failure is tried again after a
    // pause that grows, while authorized requests keep waiting for it.
    static void renew(std::weak_ptr<State> weak, std::shared_ptr<HttpConnection> connection,
                      std::shared_ptr<platform::SecretStore> secrets, std::string key, std::string tried,
                      int failures);
    void changed(std::optional<AccountUser> user);
    static void deliver(const std::shared_ptr<State>& state, ObserverHandle handle);

    std::shared_ptr<HttpConnection> connection_;
    std::shared_ptr<platform::SecretStore> secrets_;
    std::shared_ptr<State> state_;
};

class HttpDatabase : public RealtimeDatabase {
public:
    explicit HttpDatabase(std::shared_ptr<HttpConnection> connection);
    ~HttpDatabase() override;

    Promise<Done> setValue(const std::string& path, const nlohmann::json& value) override;
    Promise<nlohmann::json> value(const std::string& path) override;
    ObserverHandle observeValue(const std::string& path, ValueObserver observer,
                                ObserverFailed failed = {}) override;
    ObserverHandle observeChildAdded(const std::string& path, ChildObserver observer,
                                     ObserverFailed failed = {}) override;
    void removeObserver(ObserverHandle handle) override;

private:
    struct Observer {
        ValueObserver onValue;
        ChildObserver onChild;
        ObserverFailed failed;
    };
    ObserverHandle observe(const std::string& path, const char* event, Observer observer);
    void sendOrQueue(const nlohmann::json& message);
    void openSocket();
    void received(const QString& text);
    void lost(const BackendError& error);

    // Writes go one after the other, so the service applies them in the
    // order they were made.
    void writeNext();
    std::deque<std::function<void()>> writes_;
    bool writing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::shared_ptr<HttpConnection> connection_;
    std::unique_ptr<QWebSocket> socket_;
    bool connected_ = false;
    bool opening_ = false;
    std::vector<std::string> queued_;
    std::map<ObserverHandle, Observer> observers_;
    ObserverHandle next_ = 1;
};

class HttpObjectStorage : public ObjectStorage {
public:
    explicit HttpObjectStorage(std::shared_ptr<HttpConnection> connection);

    Promise<Done> put(const std::string& path, const QByteArray& bytes,
                      const ObjectMetadata& metadata) override;
    Promise<QByteArray> get(const std::string& path) override;
    Promise<ObjectMetadata> metadata(const std::string& path) override;
    Promise<Done> remove(const std::string& path) override;
    Promise<std::string> downloadURL(const std::string& path) override;
    bool sharesPublicly() const override { return true; }

private:
    std::shared_ptr<HttpConnection> connection_;
};

class HttpFunctions : public CloudFunctions {
public:
    explicit HttpFunctions(std::shared_ptr<HttpConnection> connection);
    Promise<nlohmann::json> call(const std::string& name, const nlohmann::json& data) override;

private:
    std::shared_ptr<HttpConnection> connection_;
};

// The HTTP client of the configured service, its sign-in kept in
// `secrets`. Throws BackendConfigurationError.
Backend makeHttpBackend(const BackendConfiguration& configuration,
                        std::shared_ptr<platform::SecretStore> secrets);
// The same with the sign-in beside the app's other secrets, under its
// settings domain's name.
Backend makeHttpBackend(const BackendConfiguration& configuration);

}  // namespace mnemix::backend

#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/OpTask.h"
#include "common/Promise.h"

// The account's backend as the rest of the kit sees it: an account service,
// a realtime database, object storage and callable functions. Each has a
// local implementation (the default), an HTTP client of our own protocol
// (docs/backend-protocol.md) and an in-memory one for tests. Calls are made
// on the main thread; promises settle and observers are called there.
namespace mnemix::backend {

// What a cloud-only operation of a backend without a cloud account answers.
inline constexpr char cloudAccountNeededText[] =
    "This needs a Pilvar cloud account, which this installation is not connected to.";
// What a wrong password and an unknown address both answer: which of the two
// it was is not told.
inline constexpr char wrongCredentialsText[] = "The e-mail address or the password is not right.";

class BackendError : public std::runtime_error {
public:
    enum class Code {
        wrongCredentials,
        emailInUse,
        weakPassword,
        invalidEmail,
        notSignedIn,
        notFound,
        invalidPath,
        cloudAccountNeeded,
        // The service could not be reached or answered with a failure.
        unreachable,
        timeout,
        malformedAnswer,
        // An answer with neither a result nor an error.
        noDataNoError,
        functionError,
        refused,
    };
    BackendError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
    Code code() const { return code_; }
    static BackendError cloudAccountNeeded() { return {Code::cloudAccountNeeded, cloudAccountNeededText}; }

private:
    Code code_;
};

// The code of a rejected promise's error; none when it is no BackendError.
std::optional<BackendError::Code> errorCode(std::exception_ptr error);
// The error's text, for any exception.
using mnemix::errorText;

// A promise that settles without a value.
using Done = std::monostate;
using ObserverHandle = std::uint64_t;

// An account as the account service reports it.
struct AccountUser {
    std::string uid;
    std::optional<std::string> email;
    bool operator==(const AccountUser&) const = default;
};

class AccountService {
public:
    virtual ~AccountService() = default;

    virtual Promise<AccountUser> signIn(const std::string& email, const std::string& password) = 0;
    virtual Promise<AccountUser> signUp(const std::string& email, const std::string& password) = 0;
    virtual Promise<Done> sendPasswordReset(const std::string& email) = 0;
    virtual Promise<Done> signOut() = 0;
    virtual std::optional<AccountUser> currentUser() const = 0;
    // Whether there is anything to sign out of.
    virtual bool canSignOut() const = 0;
    // What keeps the signed-in account from the service (its sign-in has not
    // been renewed for a while), for the user; none while all is well. The
    // state listeners hear when it comes and goes.
    virtual std::optional<std::string> signInProblem() const { return std::nullopt; }

    // The listener hears the state found now (soon after, never from inside
    // this call), then once per change.
    using StateListener = std::function<void(const std::optional<AccountUser>&)>;
    virtual ObserverHandle addStateListener(StateListener listener) = 0;
    virtual void removeStateListener(ObserverHandle handle) = 0;
};

// A tree of JSON values addressed by paths of keys ("users/<uid>/tags").
// Setting null removes a value; an object left empty goes with it.
class RealtimeDatabase {
public:
    virtual ~RealtimeDatabase() = default;

    virtual Promise<Done> setValue(const std::string& path, const nlohmann::json& value) = 0;
    // The value now; null when there is none.
    virtual Promise<nlohmann::json> value(const std::string& path) = 0;
    // Sets the value under a new time-ordered key below `parent`; the key.
    Promise<std::string> push(const std::string& parent, const nlohmann::json& value);

    // The value (null for none) now, then after every change; `failed` hears
    // an observation that ended (a dropped connection), after which the
    // observer hears nothing.
    using ValueObserver = std::function<void(const nlohmann::json& value)>;
    using ChildObserver = std::function<void(const std::string& key, const nlohmann::json& value)>;
    using ObserverFailed = std::function<void(const BackendError& error)>;
    virtual ObserverHandle observeValue(const std::string& path, ValueObserver observer,
                                        ObserverFailed failed = {}) = 0;
    // Every child there now in key order, then each new one.
    virtual ObserverHandle observeChildAdded(const std::string& path, ChildObserver observer,
                                             ObserverFailed failed = {}) = 0;
    virtual void removeObserver(ObserverHandle handle) = 0;
};

struct ObjectMetadata {
    std::string contentType;
    std::int64_t size = 0;
    std::map<std::string, std::string> customMetadata;
    bool operator==(const ObjectMetadata&) const = default;
};

// Objects by path ("imagesSharedByUser/<folder>/<name>.png").
class ObjectStorage {
public:
    virtual ~ObjectStorage() = default;

    // `metadata.size` is taken from the bytes.
    virtual Promise<Done> put(const std::string& path, const QByteArray& bytes,
                              const ObjectMetadata& metadata) = 0;
    virtual Promise<QByteArray> get(const std::string& path) = 0;
    virtual Promise<ObjectMetadata> metadata(const std::string& path) = 0;
    virtual Promise<Done> remove(const std::string& path) = 0;
    // An address others can download the object from.
    virtual Promise<std::string> downloadURL(const std::string& path) = 0;
    // Whether downloadURL gives addresses other machines can reach.
    virtual bool sharesPublicly() const = 0;
};

// Functions the service runs by name.
class CloudFunctions {
public:
    virtual ~CloudFunctions() = default;
    // The function's result; rejected with its error.
    virtual Promise<nlohmann::json> call(const std::string& name, const nlohmann::json& data) = 0;
};

struct Backend {
    std::shared_ptr<AccountService> account;
    std::shared_ptr<RealtimeDatabase> database;
    std::shared_ptr<ObjectStorage> storage;
    std::shared_ptr<CloudFunctions> functions;
    // "local", "http" or "memory".
    std::string kind;
};

// The process's backend, which the account session configures once at
// launch; its members are empty before that.
const Backend& configuredBackend();
void configureBackend(Backend backend);

// --- Shared by the implementations ---

// The keys of a database path; throws BackendError invalidPath for an empty
// path or key, or a key holding one of ". # $ [ ]" or a control character.
std::vector<std::string> databasePathKeys(std::string_view path);
// A text as one database key: "%", "/", ".", "#", "$", "[", "]" and control
// characters become %XX, so a caller's text can never make a nested path.
std::string databaseKey(std::string_view text);
// For the observers: true when `path` is no database path, and then
// `failed` (when given) hears why, later on the main thread; a refused
// observation must never throw into the caller's event handler.
bool refusedPath(const std::string& path, const RealtimeDatabase::ObserverFailed& failed);
// Whether an account id can name its own records: one database key (no
// "/", none of ". # $ [ ]", no control character), at most 128 bytes.
bool usableAccountID(std::string_view uid);
// An object path: keys of at least one character, no "." or ".." key, no
// control character. Throws BackendError invalidPath.
void checkObjectPath(std::string_view path);

// A new 20-character key that sorts after every key this process made
// before (time first, then a counter).
std::string newPushKey();

// What a function answered: {"result": value} gives the value, {"error":
// {"message": text}} a functionError with the text, anything else
// noDataNoError.
nlohmann::json functionResult(const nlohmann::json& answer);

}  // namespace mnemix::backend

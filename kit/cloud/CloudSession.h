#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/backend/Backend.h"
#include "common/Promise.h"

// The storage session's way to the cloud backend: the account events and
// one closure per backend operation, answered by the callable functions'
// JSON records below.
namespace mnemix::cloud {

using backend::Done;

// A managed bucket: where it is and its name.
struct S3Storage {
    std::string endpoint;
    std::string bucket;
    // "endpoint:'<endpoint>' bucket:'<bucket>'".
    std::string description() const;
    bool operator==(const S3Storage&) const = default;
};

// Carries the bucket's secret: never logged, never shown.
struct AccessKey {
    std::string AccessKeyId;
    std::string UserName;
    std::string Status;
    std::string SecretAccessKey;
};

struct StatResponse {
    std::int64_t totalSize = 0;
    std::int64_t totalCount = 0;
};

struct UrlResponse {
    std::string url;
    // Hands the address to `open` only when it is https (http only to this
    // machine's loopback); false when nothing was opened.
    bool openBrowser(const std::function<void(const std::string& url)>& open) const;
};

struct DestroyRequestResult {
    std::string status;
};

// The callable-function call's own failures.
class FunctionsError : public std::runtime_error {
public:
    enum class Code { cannotCast, noDataNoError };
    explicit FunctionsError(Code code);
    Code code() const { return code_; }

private:
    Code code_;
};

// The records from a function's answer; every listed key is required,
// others are ignored. Throw the decoder's error for a missing or mistyped
// member, and a serialisation error for an answer that is neither an object
// nor an array.
std::vector<S3Storage> decodeStorageList(const nlohmann::json& answer);
S3Storage decodeS3Storage(const nlohmann::json& answer);
AccessKey decodeAccessKey(const nlohmann::json& answer);
StatResponse decodeStatResponse(const nlohmann::json& answer);
UrlResponse decodeUrlResponse(const nlohmann::json& answer);
DestroyRequestResult decodeDestroyRequestResult(const nlohmann::json& answer);

// The function's answer data. A call that answered neither data nor an
// error is reported as a breakpoint and rejected with noDataNoError; the
// function's own errors pass through.
Promise<nlohmann::json> callCloudFunction(backend::CloudFunctions& functions, const std::string& name,
                                          const std::optional<nlohmann::json>& data);

// Where the callable functions go with `useEmu`.
inline constexpr char emulatorHost[] = "localhost";
inline constexpr int emulatorPort = 5001;
// "http://<host>:<port>".
std::string emulatorAddress(const std::string& host = emulatorHost, int port = emulatorPort);

struct CloudSession {
    struct User {
        std::string email;
        // The account service's id: the storage session ties the managed
        // storage to it.
        std::string uid;
        bool operator==(const User&) const = default;
    };
    struct CloudStatusChangedEvent {
        enum class Kind { didLoginUser, didFail, didLogoutUser };
        Kind kind = Kind::didLogoutUser;
        User user;
        std::exception_ptr error;
    };

    // The account events; listeners are called on the thread that sends.
    class Subject {
    public:
        using Listener = std::function<void(const CloudStatusChangedEvent&)>;
        std::uint64_t subscribe(Listener listener);
        void unsubscribe(std::uint64_t handle);
        void send(const CloudStatusChangedEvent& event);

    private:
        std::map<std::uint64_t, Listener> listeners_;
        std::uint64_t next_ = 1;
    };

    std::shared_ptr<Subject> delegate = std::make_shared<Subject>();
    std::function<Promise<Done>(const std::string& email, const std::string& password)> signIn;
    std::function<Promise<Done>()> signOut;
    std::function<Promise<std::vector<S3Storage>>()> listStorage;
    std::function<Promise<S3Storage>(const std::map<std::string, std::string>& parameters)> createStorage;
    std::function<Promise<Done>()> destroyStorage;
    std::function<Promise<AccessKey>()> generateKey;
    std::function<Promise<StatResponse>()> getStorageStat;
    std::function<Promise<UrlResponse>()> logInTokenUrl;

    // Over the process's configured backend ("INFO: already configured"),
    // or, when none is configured yet, over the service that the backend
    // configuration file at `path` names ("INFO: using <path>"); throws
    // BackendConfigurationError without a usable file. With `useEmu` the
    // callable functions go to the local emulator (the account service does
    // not). The account listener it registers lives as long as the record's
    // subject.
    static CloudSession live(const std::optional<std::string>& path = std::nullopt, bool useEmu = false);
};

}  // namespace mnemix::cloud

#include "cloud/CloudSession.h"

#include <cstdio>
#include <filesystem>

#include "account/backend/BackendConfiguration.h"
#include "account/backend/HttpBackend.h"
#include "common/Failure.h"

namespace mnemix::cloud {

namespace {

using nlohmann::json;

// The answer as JSON bytes and back, as the function client hands it on:
// only an object or an array can be serialised.
const json& serialisable(const json& answer) {
    if (!answer.is_object() && !answer.is_array())
        throw std::runtime_error("the answer cannot be serialised as JSON: " +
                                 std::string(answer.type_name()));
    return answer;
}

std::string text(const json& object, const char* key) {
    return object.at(key).get<std::string>();
}

std::int64_t integer(const json& object, const char* key) {
    const json& value = object.at(key);
    if (!value.is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" is no integer");
    return value.get<std::int64_t>();
}

S3Storage s3Storage(const json& object) {
    return {text(object, "endpoint"), text(object, "bucket")};
}

template <class T>
Promise<T> decoded(Promise<json> answer, T (*decode)(const json&)) {
    Promise<T> out;
    answer.then(
        executors::immediate,
        [out, decode](const json& data) {
            try {
                out.fulfill(decode(data));
            } catch (...) {
                out.reject(std::current_exception());
            }
        },
        [out](std::exception_ptr error) { out.reject(error); });
    return out;
}

Promise<Done> done(Promise<backend::AccountUser> signedIn) {
    Promise<Done> out;
    signedIn.then(
        executors::immediate, [out](const backend::AccountUser&) { out.fulfill({}); },
        [out](std::exception_ptr error) { out.reject(error); });
    return out;
}

CloudSession::User cloudUser(const backend::AccountUser& account) {
    return {account.email.value_or("unknown"), account.uid};
}

}  // namespace

std::string S3Storage::description() const {
    return "endpoint:'" + endpoint + "' bucket:'" + bucket + "'";
}

bool UrlResponse::openBrowser(const std::function<void(const std::string& url)>& open) const {
    if (url.empty() || !backend::isAllowedBackendAddress(url)) return false;
    open(url);
    return true;
}

FunctionsError::FunctionsError(Code code)
    : std::runtime_error(code == Code::cannotCast ? "FunctionsError.cannotCast"
                                                  : "FunctionsError.noDataNoError"),
      code_(code) {}

std::vector<S3Storage> decodeStorageList(const json& answer) {
    if (!serialisable(answer).is_array()) throw std::runtime_error("the answer is no list of storages");
    std::vector<S3Storage> list;
    for (const json& item : answer) list.push_back(s3Storage(item));
    return list;
}

S3Storage decodeS3Storage(const json& answer) {
    return s3Storage(serialisable(answer));
}

AccessKey decodeAccessKey(const json& answer) {
    const json& a = serialisable(answer);
    return {text(a, "AccessKeyId"), text(a, "UserName"), text(a, "Status"), text(a, "SecretAccessKey")};
}

StatResponse decodeStatResponse(const json& answer) {
    const json& a = serialisable(answer);
    return {integer(a, "total_size"), integer(a, "total_count")};
}

UrlResponse decodeUrlResponse(const json& answer) {
    return {text(serialisable(answer), "url")};
}

DestroyRequestResult decodeDestroyRequestResult(const json& answer) {
    return {text(serialisable(answer), "status")};
}

Promise<json> callCloudFunction(backend::CloudFunctions& functions, const std::string& name,
                                const std::optional<json>& data) {
    Promise<json> out;
    functions.call(name, data.value_or(json()))
        .then(
            executors::immediate, [out](const json& result) { out.fulfill(result); },
            [out, name](std::exception_ptr error) {
                if (backend::errorCode(error) == backend::BackendError::Code::noDataNoError) {
                    breakPoint("callCloudFunction " + name + ": neither data nor an error");
                    out.rejectWith(FunctionsError(FunctionsError::Code::noDataNoError));
                    return;
                }
                out.reject(error);
            });
    return out;
}

std::string emulatorAddress(const std::string& host, int port) {
    return "http://" + host + ":" + std::to_string(port);
}

std::uint64_t CloudSession::Subject::subscribe(Listener listener) {
    listeners_[next_] = std::move(listener);
    return next_++;
}

void CloudSession::Subject::unsubscribe(std::uint64_t handle) {
    listeners_.erase(handle);
}

void CloudSession::Subject::send(const CloudStatusChangedEvent& event) {
    // A copy: a listener may subscribe or unsubscribe while it is told.
    const auto listeners = listeners_;
    for (const auto& [handle, listener] : listeners) listener(event);
}

CloudSession CloudSession::live(const std::optional<std::string>& path, bool useEmu) {
    if (backend::configuredBackend().account) {
        std::puts("INFO: already configured");
    } else {
        if (!path || !std::filesystem::exists(*path))
            throw backend::BackendConfigurationError("no backend is configured and no configuration file " +
                                                     path.value_or(std::string()) + " exists");
        const auto configuration = backend::readBackendConfiguration(*path);
        if (!configuration)
            throw backend::BackendConfigurationError("the backend configuration " + *path +
                                                     " cannot be read");
        std::printf("INFO: using %s\n", path->c_str());
        backend::configureBackend(backend::makeHttpBackend(*configuration));
    }
    std::fflush(stdout);
    const backend::Backend& configured = backend::configuredBackend();
    std::shared_ptr<backend::AccountService> account = configured.account;
    std::shared_ptr<backend::CloudFunctions> functions = configured.functions;
    if (useEmu) {
        std::puts("INFO: useEmu");
        std::fflush(stdout);
        functions = std::make_shared<backend::HttpFunctions>(
            std::make_shared<backend::HttpConnection>(backend::BackendConfiguration{emulatorAddress()}));
    }

    CloudSession session;
    session.signIn = [account](const std::string& email, const std::string& password) {
        return done(account->signIn(email, password));
    };
    session.signOut = [account] {
        Promise<Done> out;
        account->signOut().then(
            executors::immediate, [out](const Done&) { out.fulfill({}); },
            [out](std::exception_ptr error) { out.reject(error); });
        return out;
    };
    session.listStorage = [functions] {
        return decoded(callCloudFunction(*functions, "listStorage", json::object()), decodeStorageList);
    };
    session.createStorage = [functions](const std::map<std::string, std::string>& parameters) {
        return decoded(callCloudFunction(*functions, "createStorage", json(parameters)), decodeS3Storage);
    };
    session.destroyStorage = [functions] {
        Promise<Done> out;
        decoded(callCloudFunction(*functions, "destroyStorage", std::nullopt), decodeDestroyRequestResult)
            .then(
                executors::immediate, [out](const DestroyRequestResult&) { out.fulfill({}); },
                [out](std::exception_ptr error) { out.reject(error); });
        return out;
    };
    session.generateKey = [functions] {
        return decoded(callCloudFunction(*functions, "generateKey", std::nullopt), decodeAccessKey);
    };
    session.getStorageStat = [functions] {
        return decoded(callCloudFunction(*functions, "getUserBucketStat", std::nullopt), decodeStatResponse);
    };
    session.logInTokenUrl = [functions] {
        return decoded(callCloudFunction(*functions, "logInTokenUrl", std::nullopt), decodeUrlResponse);
    };

    std::weak_ptr<Subject> subject = session.delegate;
    account->addStateListener([subject](const std::optional<backend::AccountUser>& user) {
        auto events = subject.lock();
        if (!events) return;
        CloudStatusChangedEvent event;
        if (user) {
            event.kind = CloudStatusChangedEvent::Kind::didLoginUser;
            event.user = cloudUser(*user);
        }
        events->send(event);
    });
    return session;
}

}  // namespace mnemix::cloud

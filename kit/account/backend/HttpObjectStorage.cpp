#include "account/backend/HttpBackend.h"
#include "common/JSONCoding.h"

namespace mnemix::backend {

namespace {
std::string objectTarget(const std::string& path, const char* alt = nullptr) {
    checkObjectPath(path);
    std::string target = "/v1/objects/" + HttpConnection::encodedPath(path);
    if (alt) target += std::string("?alt=") + alt;
    return target;
}

// Runs `make` and turns what it throws into the promise's rejection.
template <class T, class F>
Promise<T> guarded(F make) {
    try {
        return make();
    } catch (...) {
        return Promise<T>::rejected(std::current_exception());
    }
}

template <class T, class F>
Promise<T> mapped(Promise<nlohmann::json> answer, F read) {
    Promise<T> result;
    answer.then(
        executors::main,
        [result, read](const nlohmann::json& json) {
            try {
                result.fulfill(read(json));
            } catch (...) {
                result.reject(std::current_exception());
            }
        },
        [result](std::exception_ptr error) { result.reject(error); });
    return result;
}
}  // namespace

HttpObjectStorage::HttpObjectStorage(std::shared_ptr<HttpConnection> connection)
    : connection_(std::move(connection)) {}

Promise<Done> HttpObjectStorage::put(const std::string& path, const QByteArray& bytes,
                                     const ObjectMetadata& metadata) {
    return guarded<Done>([&] {
        HttpConnection::Request request;
        request.method = "PUT";
        request.target = objectTarget(path);
        request.body = bytes;
        request.contentType = QByteArray::fromStdString(metadata.contentType);
        request.headers.emplace_back(
            "X-Pilvar-Metadata", QByteArray::fromStdString(nlohmann::json(metadata.customMetadata).dump()));
        Promise<Done> result;
        connection_->send(std::move(request))
            .then(
                executors::main, [result](const HttpConnection::Answer&) { result.fulfill({}); },
                [result](std::exception_ptr error) { result.reject(error); });
        return result;
    });
}

Promise<QByteArray> HttpObjectStorage::get(const std::string& path) {
    return guarded<QByteArray>([&] {
        HttpConnection::Request request;
        request.method = "GET";
        request.target = objectTarget(path);
        request.answerLimit = HttpConnection::objectAnswerLimit;
        Promise<QByteArray> result;
        connection_->send(std::move(request))
            .then(
                executors::main,
                [result](const HttpConnection::Answer& answer) { result.fulfill(answer.body); },
                [result](std::exception_ptr error) { result.reject(error); });
        return result;
    });
}

Promise<ObjectMetadata> HttpObjectStorage::metadata(const std::string& path) {
    return guarded<ObjectMetadata>([&] {
        return mapped<ObjectMetadata>(connection_->call("GET", objectTarget(path, "metadata"), nullptr),
                                      [](const nlohmann::json& json) {
                                          const auto& type = jsonMember(json, "contentType");
                                          const auto& size = jsonMember(json, "size");
                                          if (!type.is_string() || !size.is_number_integer())
                                              throw BackendError(BackendError::Code::malformedAnswer,
                                                                 "The object's metadata is incomplete.");
                                          ObjectMetadata m;
                                          m.contentType = type.get<std::string>();
                                          m.size = size.get<std::int64_t>();
                                          if (const auto& custom = jsonMember(json, "customMetadata");
                                              custom.is_object())
                                              for (const auto& [key, value] : custom.items())
                                                  if (value.is_string())
                                                      m.customMetadata[key] = value.get<std::string>();
                                          return m;
                                      });
    });
}

Promise<Done> HttpObjectStorage::remove(const std::string& path) {
    return guarded<Done>([&] {
        return mapped<Done>(connection_->call("DELETE", objectTarget(path), nullptr),
                            [](const nlohmann::json&) { return Done{}; });
    });
}

Promise<std::string> HttpObjectStorage::downloadURL(const std::string& path) {
    return guarded<std::string>([&] {
        return mapped<std::string>(connection_->call("GET", objectTarget(path, "downloadURL"), nullptr),
                                   [](const nlohmann::json& json) {
                                       const auto& address = jsonMember(json, "downloadURL");
                                       if (!address.is_string())
                                           throw BackendError(BackendError::Code::malformedAnswer,
                                                              "The answer holds no download address.");
                                       return address.get<std::string>();
                                   });
    });
}

}  // namespace mnemix::backend

#include "ask/LLMBackend.h"

#include <QPointer>
#include <nlohmann/json.hpp>

#include "common/MainThread.h"

namespace tavrinox {

LLMBackend::LLMBackend(std::string id, std::string name, std::string scheme, std::string host,
                       std::string path, int port, std::string key, ModelList models)
    : id_(std::move(id)),
      name_(std::move(name)),
      scheme_(std::move(scheme)),
      host_(std::move(host)),
      path_(std::move(path)),
      port_(port),
      key_(std::move(key)),
      supportedModels_(std::move(models)) {}

#define PILVAR_BACKEND_SETTER(setter, field)         \
    void LLMBackend::setter(decltype(field) value) { \
        if (field == value) return;                  \
        field = std::move(value);                    \
        emit changed();                              \
    }
PILVAR_BACKEND_SETTER(setName, name_)
PILVAR_BACKEND_SETTER(setScheme, scheme_)
PILVAR_BACKEND_SETTER(setHost, host_)
PILVAR_BACKEND_SETTER(setPath, path_)
PILVAR_BACKEND_SETTER(setPort, port_)
PILVAR_BACKEND_SETTER(setKey, key_)
#undef PILVAR_BACKEND_SETTER

void LLMBackend::setSupportedModels(ModelList value) {
    if (sameModels(supportedModels_, value)) return;
    supportedModels_ = std::move(value);
    emit changed();
}

void LLMBackend::refreshKey(KeyRefreshed done) {
    done(nullptr);
}

// --- PilvarBackend ---

PilvarBackend::PilvarBackend(std::string host, IdentityTokenSource identity)
    : LLMBackend("pilvar", "Pilvar", "https", std::move(host), "/v1", 443, {},
                 LLMModelNew::builtInModels("pilvar")),
      identity_(std::move(identity)) {}

void PilvarBackend::refreshKey(KeyRefreshed done) {
    if (!identity_) {
        done(std::make_exception_ptr(LLMError(LLMError::Kind::userMsg, notLoggedInMessage)));
        return;
    }
    QPointer<PilvarBackend> self(this);
    identity_([self, done = std::move(done)](std::exception_ptr error, std::string token) {
        mnemix::runOnMain([self, done, error, token = std::move(token)] {
            if (!error && self) self->setKey(token);
            done(error);
        });
    });
}

nlohmann::ordered_json PilvarBackend::toJSON() const {
    throw LLMError(LLMError::Kind::other, noJSONMessage);
}

// --- OpenRouterBackend ---

OpenRouterBackend::OpenRouterBackend(std::string key, std::string host)
    : LLMBackend("openrouter", "OpenRouter", "https", std::move(host), "/api/v1", 443, std::move(key),
                 LLMModelNew::builtInModels("openrouter")) {}

nlohmann::ordered_json OpenRouterBackend::toJSON() const {
    return nlohmann::ordered_json{{"key", ""}};
}

std::unique_ptr<OpenRouterBackend> OpenRouterBackend::fromJSON(const nlohmann::json& json, std::string host) {
    return std::make_unique<OpenRouterBackend>(json.at("key").get<std::string>(), std::move(host));
}

// --- CustomLLMBackend ---

CustomLLMBackend::CustomLLMBackend(std::string id)
    : LLMBackend(std::move(id), "", "http", "127.0.0.1", "/v1", 1234, "", {}) {}

nlohmann::ordered_json CustomLLMBackend::toJSON() const {
    using K = CodingKeys;
    const auto key = [](K k) { return std::string(rawValue(k)); };
    nlohmann::ordered_json json;
    json[key(K::id)] = id();
    json[key(K::name)] = name();
    json[key(K::scheme)] = scheme();
    json[key(K::host)] = host();
    json[key(K::path)] = path();
    json[key(K::port)] = port();
    json[key(K::key)] = "";
    auto models = nlohmann::ordered_json::array();
    for (const auto& model : supportedModels()) models.push_back(model->toJSON());
    json[key(K::supportedModels)] = std::move(models);
    return json;
}

std::unique_ptr<CustomLLMBackend> CustomLLMBackend::fromJSON(const nlohmann::json& json) {
    auto backend =
        std::make_unique<CustomLLMBackend>(json.at(std::string(rawValue(CodingKeys::id))).get<std::string>());
    backend->setName(json.at(std::string(rawValue(CodingKeys::name))).get<std::string>());
    backend->setScheme(json.at(std::string(rawValue(CodingKeys::scheme))).get<std::string>());
    backend->setHost(json.at(std::string(rawValue(CodingKeys::host))).get<std::string>());
    backend->setPath(json.at(std::string(rawValue(CodingKeys::path))).get<std::string>());
    const auto& port = json.at(std::string(rawValue(CodingKeys::port)));
    if (!port.is_number_integer())
        throw nlohmann::json::type_error::create(302, "port must be an integer", &port);
    backend->setPort(port.get<int>());
    backend->setKey(json.at(std::string(rawValue(CodingKeys::key))).get<std::string>());
    const auto& list = json.at(std::string(rawValue(CodingKeys::supportedModels)));
    if (!list.is_array())
        throw nlohmann::json::type_error::create(302, "supportedModels must be an array", &list);
    ModelList models;
    for (const auto& model : list) models.push_back(LLMModelNew::fromJSON(model));
    backend->setSupportedModels(std::move(models));
    return backend;
}

}  // namespace tavrinox

#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "ask/LLMModel.h"

namespace platform {
class SecretStore;
}

namespace tavrinox {

// Where the assistant's requests go and with which bearer key. The client
// reads the address and key only after refreshKey. A setter tells
// observers (`changed`) only when the value differs. Main thread.
class LLMBackend : public QObject {
    Q_OBJECT
public:
    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    const std::string& path() const { return path_; }
    int port() const { return port_; }
    const std::string& key() const { return key_; }
    const ModelList& supportedModels() const { return supportedModels_; }
    void setName(std::string value);
    void setScheme(std::string value);
    void setHost(std::string value);
    void setPath(std::string value);
    void setPort(int value);
    void setKey(std::string value);
    void setSupportedModels(ModelList value);

    // Brings `key` up to date; `done` runs on the main thread with the
    // failure, or null when the key is ready. The default is ready at once.
    using KeyRefreshed = std::function<void(std::exception_ptr error)>;
    virtual void refreshKey(KeyRefreshed done);

    // The file form; the key member is always written empty (keys live in
    // the Secret Service).
    virtual nlohmann::ordered_json toJSON() const = 0;

signals:
    void changed();

protected:
    LLMBackend(std::string id, std::string name, std::string scheme, std::string host, std::string path,
               int port, std::string key, ModelList models);

private:
    std::string id_, name_, scheme_, host_, path_;
    int port_;
    std::string key_;
    ModelList supportedModels_;
};

// Who is signed in, for the vendor backend: the account's identity token,
// or a failure. Absent until the account services exist: then nobody is.
using IdentityTokenSource = std::function<void(std::function<void(std::exception_ptr, std::string token)>)>;

// The vendor's chat proxy, used with the signed-in account's identity token.
class PilvarBackend : public LLMBackend {
    Q_OBJECT
public:
    static constexpr const char* notLoggedInMessage = "You don't appear to be logged in.";
    static constexpr const char* noJSONMessage = "JSON encoding not supported for PilvarBackend";

    // `host`: the chat proxy's host, a deployment setting.
    explicit PilvarBackend(std::string host = {}, IdentityTokenSource identity = {});
    void setIdentitySource(IdentityTokenSource identity) { identity_ = std::move(identity); }
    // Whether an account can sign its requests: without one (the local
    // account) its models cannot answer.
    bool hasIdentitySource() const { return bool(identity_); }
    void refreshKey(KeyRefreshed done) override;
    // Throws LLMError(other) with noJSONMessage.
    nlohmann::ordered_json toJSON() const override;

private:
    IdentityTokenSource identity_;
};

class OpenRouterBackend : public LLMBackend {
    Q_OBJECT
public:
    static constexpr const char* defaultHost = "openrouter.ai";
    explicit OpenRouterBackend(std::string key = {}, std::string host = defaultHost);
    // {"key": ""}
    nlohmann::ordered_json toJSON() const override;
    // Needs "key"; every other member is ignored.
    static std::unique_ptr<OpenRouterBackend> fromJSON(const nlohmann::json& json,
                                                       std::string host = defaultHost);
};

// A user-defined OpenAI-style endpoint; a new one addresses port 1234 of
// this machine over plain HTTP.
class CustomLLMBackend : public LLMBackend {
    Q_OBJECT
public:
    // The file form's members, in the order written.
    enum class CodingKeys { id, name, scheme, host, path, port, key, supportedModels };

    explicit CustomLLMBackend(std::string id);
    nlohmann::ordered_json toJSON() const override;
    // Needs all eight members; throws nlohmann's error.
    static std::unique_ptr<CustomLLMBackend> fromJSON(const nlohmann::json& json);
};

template <>
struct RawValues<CustomLLMBackend::CodingKeys> {
    static constexpr std::string_view values[] = {"id",   "name", "scheme", "host",
                                                  "path", "port", "key",    "supportedModels"};
};

}  // namespace tavrinox

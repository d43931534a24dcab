#pragma once

#include <QObject>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/RawValues.h"

namespace tavrinox {

enum class ReasoningEffort { none, minimal, low, medium, high };
template <>
struct RawValues<ReasoningEffort> {
    static constexpr std::string_view values[] = {"none", "minimal", "low", "medium", "high"};
};

// One model a backend offers: shown in the model picker, named in requests.
// Views and the chat model share the object; a setter tells observers
// (`changed`) only when the value differs. Main thread.
class LLMModelNew : public QObject {
    Q_OBJECT
public:
    LLMModelNew(std::string displayName, std::string apiName, std::string backendID,
                ReasoningEffort reasoningEffort);

    const std::string& displayName() const { return displayName_; }
    const std::string& apiName() const { return apiName_; }
    const std::string& backendID() const { return backendID_; }
    ReasoningEffort reasoningEffort() const { return reasoningEffort_; }
    void setDisplayName(std::string value);
    void setApiName(std::string value);
    void setReasoningEffort(ReasoningEffort value);

    // backendID immediately followed by apiName.
    std::string id() const { return backendID_ + apiName_; }

    // All four stored values equal.
    bool sameAs(const LLMModelNew& other) const;

    // {"_displayName", "_apiName", "_backendID", "_reasoningEffort",
    // "_$observationRegistrar": {}}; reading needs the first four and throws
    // nlohmann's error without them or for an unknown effort.
    nlohmann::ordered_json toJSON() const;
    static std::shared_ptr<LLMModelNew> fromJSON(const nlohmann::json& json);

    // The eleven models the vendor and OpenRouter backends offer, new
    // objects on every call.
    static std::vector<std::shared_ptr<LLMModelNew>> builtInModels(const std::string& backendID);

signals:
    void changed();

private:
    std::string displayName_;
    std::string apiName_;
    std::string backendID_;
    ReasoningEffort reasoningEffort_;
};

// A serialisable model descriptor with a token limit and a cost. Its
// identity is `id`; a setter tells observers (`changed`) only when the
// value differs. Main thread.
class LLMModel : public QObject {
    Q_OBJECT
public:
    // The answer format a workflow's prompt step asks for.
    enum class ResponseFormat { text, json };
    // The cost of a request of that many input and output tokens.
    using CostFunction = std::function<double(std::int64_t inputTokens, std::int64_t outputTokens)>;

    LLMModel(QUuid id, std::string backendID, std::string displayName, std::string apiName,
             std::int64_t tokenLimit, CostFunction computeCost = {});

    const QUuid& id() const { return id_; }
    const std::string& backendID() const { return backendID_; }
    const std::string& displayName() const { return displayName_; }
    const std::string& apiName() const { return apiName_; }
    std::int64_t tokenLimit() const { return tokenLimit_; }
    void setDisplayName(std::string value);
    void setApiName(std::string value);
    void setTokenLimit(std::int64_t value);
    // 0 without a cost function (every descriptor read from JSON).
    double computeCost(std::int64_t inputTokens, std::int64_t outputTokens) const;

    // Equal ids.
    bool operator==(const LLMModel& other) const { return id_ == other.id_; }

    // {"id", "backendID", "displayName", "apiName", "tokenLimit"}; reading
    // needs all five (nlohmann's error otherwise, also for an id that is no
    // UUID).
    nlohmann::ordered_json toJSON() const;
    static std::shared_ptr<LLMModel> fromJSON(const nlohmann::json& json);

signals:
    void changed();

private:
    QUuid id_;
    std::string backendID_;
    std::string displayName_;
    std::string apiName_;
    std::int64_t tokenLimit_;
    CostFunction computeCost_;
};
template <>
struct RawValues<LLMModel::ResponseFormat> {
    static constexpr std::string_view values[] = {"text", "json"};
};

using ModelList = std::vector<std::shared_ptr<LLMModelNew>>;
// Same length and element by element the same values.
bool sameModels(const ModelList& a, const ModelList& b);

// The assistant's top-level error; its text is what it carries.
class LLMError : public std::runtime_error {
public:
    enum class Kind { userMsg, internalMsg, other };
    LLMError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace tavrinox

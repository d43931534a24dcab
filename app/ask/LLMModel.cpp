#include "ask/LLMModel.h"

#include <nlohmann/json.hpp>

namespace tavrinox {

LLMModelNew::LLMModelNew(std::string displayName, std::string apiName, std::string backendID,
                         ReasoningEffort reasoningEffort)
    : displayName_(std::move(displayName)),
      apiName_(std::move(apiName)),
      backendID_(std::move(backendID)),
      reasoningEffort_(reasoningEffort) {}

#define PILVAR_MODEL_SETTER(setter, field)            \
    void LLMModelNew::setter(decltype(field) value) { \
        if (field == value) return;                   \
        field = std::move(value);                     \
        emit changed();                               \
    }
PILVAR_MODEL_SETTER(setDisplayName, displayName_)
PILVAR_MODEL_SETTER(setApiName, apiName_)
PILVAR_MODEL_SETTER(setReasoningEffort, reasoningEffort_)
#undef PILVAR_MODEL_SETTER

bool LLMModelNew::sameAs(const LLMModelNew& other) const {
    return displayName_ == other.displayName_ && apiName_ == other.apiName_ &&
           backendID_ == other.backendID_ && reasoningEffort_ == other.reasoningEffort_;
}

nlohmann::ordered_json LLMModelNew::toJSON() const {
    nlohmann::ordered_json json;
    json["_displayName"] = displayName_;
    json["_apiName"] = apiName_;
    json["_backendID"] = backendID_;
    json["_reasoningEffort"] = std::string(rawValue(reasoningEffort_));
    json["_$observationRegistrar"] = nlohmann::ordered_json::object();
    return json;
}

std::shared_ptr<LLMModelNew> LLMModelNew::fromJSON(const nlohmann::json& json) {
    const std::string effortText = json.at("_reasoningEffort").get<std::string>();
    const auto effort = fromRawValue<ReasoningEffort>(effortText);
    if (!effort)
        throw nlohmann::json::other_error::create(
            599, "Cannot initialize ReasoningEffort from invalid String value " + effortText, &json);
    return std::make_shared<LLMModelNew>(json.at("_displayName").get<std::string>(),
                                         json.at("_apiName").get<std::string>(),
                                         json.at("_backendID").get<std::string>(), *effort);
}

ModelList LLMModelNew::builtInModels(const std::string& backendID) {
    static const std::pair<const char*, const char*> names[] = {
        {"GPT-5.1", "openai/gpt-5.1"},
        {"GPT-5", "openai/gpt-5"},
        {"GPT-5 mini", "openai/gpt-5-mini"},
        {"GPT-5 nano", "openai/gpt-5-nano"},
        {"o4-mini", "openai/o4-mini"},
        {"o3", "openai/o3"},
        {"Claude Opus 4.1", "anthropic/claude-opus-4.1"},
        {"Claude Sonnet 4.5", "anthropic/claude-sonnet-4.5"},
        {"Claude Haiku 4.5", "anthropic/claude-haiku-4.5"},
        {"Gemini 2.5 Pro", "google/gemini-2.5-pro"},
        {"Gemini 2.5 Flash", "google/gemini-2.5-flash"},
    };
    ModelList models;
    for (const auto& [display, api] : names)
        models.push_back(std::make_shared<LLMModelNew>(
            display, api, backendID, models.empty() ? ReasoningEffort::none : ReasoningEffort::minimal));
    return models;
}

bool sameModels(const ModelList& a, const ModelList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i]->sameAs(*b[i])) return false;
    return true;
}

LLMModel::LLMModel(QUuid id, std::string backendID, std::string displayName, std::string apiName,
                   std::int64_t tokenLimit, CostFunction computeCost)
    : id_(id),
      backendID_(std::move(backendID)),
      displayName_(std::move(displayName)),
      apiName_(std::move(apiName)),
      tokenLimit_(tokenLimit),
      computeCost_(std::move(computeCost)) {}

void LLMModel::setDisplayName(std::string value) {
    if (value == displayName_) return;
    displayName_ = std::move(value);
    emit changed();
}

void LLMModel::setApiName(std::string value) {
    if (value == apiName_) return;
    apiName_ = std::move(value);
    emit changed();
}

void LLMModel::setTokenLimit(std::int64_t value) {
    if (value == tokenLimit_) return;
    tokenLimit_ = value;
    emit changed();
}

double LLMModel::computeCost(std::int64_t inputTokens, std::int64_t outputTokens) const {
    return computeCost_ ? computeCost_(inputTokens, outputTokens) : 0.0;
}

nlohmann::ordered_json LLMModel::toJSON() const {
    nlohmann::ordered_json json;
    json["id"] = id_.toString(QUuid::WithoutBraces).toUpper().toStdString();
    json["backendID"] = backendID_;
    json["displayName"] = displayName_;
    json["apiName"] = apiName_;
    json["tokenLimit"] = tokenLimit_;
    return json;
}

std::shared_ptr<LLMModel> LLMModel::fromJSON(const nlohmann::json& json) {
    const std::string idText = json.at("id").get<std::string>();
    const QUuid id = QUuid::fromString(QString::fromStdString(idText));
    if (id.isNull())
        throw nlohmann::json::other_error::create(599, "Attempted to decode UUID from invalid UUID string.",
                                                  &json);
    return std::make_shared<LLMModel>(
        id, json.at("backendID").get<std::string>(), json.at("displayName").get<std::string>(),
        json.at("apiName").get<std::string>(), json.at("tokenLimit").get<std::int64_t>());
}

}  // namespace tavrinox

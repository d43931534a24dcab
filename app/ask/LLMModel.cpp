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
PILVAR_MODEL_SETTER(setBackendID, backendID_)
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

}  // namespace tavrinox

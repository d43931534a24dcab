#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "ask/LLMRegistry.h"
#include "common/FileCopy.h"
#include "common/JSONCoding.h"
#include "platform/RegularFile.h"
#include "workflows/WorkflowFile.h"

namespace tavrinox {

using nlohmann::json;
using namespace playground;
namespace fs = std::filesystem;

namespace {

std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

QUuid uuidFrom(const json& value) {
    const std::string text = value.get<std::string>();
    const QUuid id = QUuid::fromString(QString::fromStdString(text));
    const bool wellFormed =
        text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
    if (!wellFormed || (id.isNull() && text != "00000000-0000-0000-0000-000000000000"))
        throw WorkflowFileError("The UUID \"" + text + "\" does not parse.");
    return id;
}

// Absent or null: none.
const json* optionalMember(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

template <class E>
E rawCase(const json& value, const char* what) {
    const std::string text = value.get<std::string>();
    if (const auto found = fromRawValue<E>(text)) return *found;
    throw WorkflowFileError("Cannot initialize " + std::string(what) + " from invalid String value " + text);
}

}  // namespace

// --- Steps ---

namespace playground {

json Step::encodeBase() const {
    return {{"id", uuidText(id_)}, {"type", std::string(rawValue(type_))}};
}

void Step::decodeBase(const json& base) {
    id_ = uuidFrom(base.at("id"));
    const StepType stored = rawCase<StepType>(base.at("type"), "StepType");
    // The class comes from the entry's key; a step must be of its own type.
    if (stored != type_)
        throw WorkflowFileError("A step stored as \"" + std::string(rawValue(type_)) + "\" has the type \"" +
                                std::string(rawValue(stored)) + "\".");
}

json Step::encode() const {
    return {{"super", encodeBase()}};
}

void Step::decode(const json& object, LLMRegistry&) {
    decodeBase(object.at("super"));
}

json PromptStep::encode() const {
    return {{"instructions", instructions_},
            {"format", std::string(rawValue(format_))},
            {"text", text_},
            {"model",
             {{"backendID", model_ ? model_->backendID() : ""}, {"model", model_ ? model_->apiName() : ""}}},
            {"super", encodeBase()}};
}

void PromptStep::decode(const json& object, LLMRegistry& registry) {
    decodeBase(object.at("super"));
    instructions_ = "";
    if (const json* value = optionalMember(object, "instructions")) instructions_ = value->get<std::string>();
    format_ = LLMModel::ResponseFormat::text;
    if (const json* value = optionalMember(object, "format"))
        format_ = rawCase<LLMModel::ResponseFormat>(*value, "ResponseFormat");
    text_ = object.at("text").get<std::string>();
    model_ = resolveModel(optionalMember(object, "model"), registry);
}

std::shared_ptr<LLMModelNew> PromptStep::resolveModel(const json* stored, LLMRegistry& registry) {
    const auto& vendor = registry.pilvarBackend()->supportedModels();
    const std::shared_ptr<LLMModelNew> fallback = vendor.empty() ? nullptr : vendor.front();
    if (!stored) return fallback;
    if (stored->is_string()) {
        static const std::pair<const char*, const char*> legacy[] = {{"gpt4_128k", "gpt-4-turbo-preview"},
                                                                     {"gpt4_32k", "gpt-4-32k"},
                                                                     {"gpt4_8k", "gpt-4"},
                                                                     {"gpt3_5Turbo", "gpt-3.5-turbo"}};
        const std::string name = stored->get<std::string>();
        for (const auto& [old, apiName] : legacy)
            if (name == old) {
                for (const auto& model : vendor)
                    if (model->apiName() == apiName) return model;
                return fallback;
            }
        return fallback;
    }
    if (stored->is_object()) {
        const auto backendID = stored->find("backendID");
        const auto apiName = stored->find("model");
        if (backendID != stored->end() && backendID->is_string() && apiName != stored->end() &&
            apiName->is_string())
            for (const auto& model : registry.allModels())
                if (model->backendID() == backendID->get<std::string>() &&
                    model->apiName() == apiName->get<std::string>())
                    return model;
    }
    return fallback;
}

json SQLStep::encode() const {
    return {{"sql", sql_}, {"db", std::string(rawValue(db_))}, {"super", encodeBase()}};
}

void SQLStep::decode(const json& object, LLMRegistry&) {
    decodeBase(object.at("super"));
    sql_ = object.at("sql").get<std::string>();
    db_ = Database::main;
    if (const json* value = optionalMember(object, "db")) db_ = rawCase<Database>(*value, "Database");
}

json ScriptStep::encode() const {
    return {{"super", {{"code", code_}, {"super", encodeBase()}}}};
}

void ScriptStep::decode(const json& object, LLMRegistry&) {
    const json& script = object.at("super");
    decodeBase(script.at("super"));
    code_ = script.at("code").get<std::string>();
}

json SetVariableStep::encode() const {
    return {{"name", name_}, {"value", value_}, {"super", encodeBase()}};
}

void SetVariableStep::decode(const json& object, LLMRegistry&) {
    decodeBase(object.at("super"));
    name_ = object.at("name").get<std::string>();
    value_ = object.at("value").get<std::string>();
}

json IfStartStep::encode() const {
    return {{"condition", condition_}, {"invert", invert_}, {"super", encodeBase()}};
}

void IfStartStep::decode(const json& object, LLMRegistry&) {
    decodeBase(object.at("super"));
    condition_ = object.at("condition").get<std::string>();
    invert_ = false;
    if (const json* value = optionalMember(object, "invert")) invert_ = value->get<bool>();
}

json RepeatStep::encode() const {
    return {{"condition", condition_}, {"super", encodeBase()}};
}

void RepeatStep::decode(const json& object, LLMRegistry&) {
    decodeBase(object.at("super"));
    condition_ = object.at("condition").get<std::string>();
}

}  // namespace playground

// --- Workflows ---

json PlaygroundModel::encode() const {
    json steps = json::array();
    for (const auto& step : steps_)
        steps.push_back({{std::string(rawValue(step->type())), {{"_0", step->encode()}}}});
    return {{"id", uuidText(id_)},       {"dateCreated", dateCreated_.timeIntervalSinceReferenceDate()},
            {"title", title_},           {"query", query_},
            {"askEnabled", askEnabled_}, {"steps", std::move(steps)}};
}

std::shared_ptr<PlaygroundModel> PlaygroundModel::decode(const json& object, LLMRegistry& registry,
                                                         std::shared_ptr<const WorkflowServices> services) {
    auto workflow = std::make_shared<PlaygroundModel>(std::move(services));
    workflow->id_ = uuidFrom(object.at("id"));
    if (const json* value = optionalMember(object, "dateCreated"))
        workflow->dateCreated_ = mnemix::Date::fromTimeIntervalSinceReferenceDate(value->get<double>());
    workflow->title_ = object.at("title").get<std::string>();
    workflow->query_ = object.at("query").get<std::string>();
    if (const json* value = optionalMember(object, "askEnabled")) workflow->askEnabled_ = value->get<bool>();
    const json& entries = object.at("steps");
    if (!entries.is_array()) throw WorkflowFileError("\"steps\" is not an array.");
    for (const json& entry : entries) {
        if (!entry.is_object()) throw WorkflowFileError("A step entry is not an object.");
        std::optional<StepType> kind;
        int kinds = 0;
        for (const auto& [key, value] : entry.items())
            if (const auto type = fromRawValue<StepType>(key)) {
                kind = type;
                ++kinds;
            }
        if (kinds != 1) throw WorkflowFileError("Invalid number of keys found, expected one.");
        auto step = Step::make(*kind, &registry);
        step->decode(entry.at(std::string(rawValue(*kind))).at("_0"), registry);
        workflow->steps_.push_back(std::move(step));
    }
    return workflow;
}

// --- The file ---

std::string WorkflowFile::encode(const Workflows& scripts) {
    json list = json::array();
    for (const auto& workflow : scripts) list.push_back(workflow->encode());
    return compactJSON(list);
}

Workflows WorkflowFile::decode(const std::string& text, LLMRegistry& registry,
                               std::shared_ptr<const WorkflowServices> services) {
    try {
        const json list = mnemix::parseBoundedJSON(text);
        if (!list.is_array()) throw WorkflowFileError("The file does not hold a list of workflows.");
        Workflows scripts;
        for (const json& object : list)
            scripts.push_back(PlaygroundModel::decode(object, registry, services));
        return scripts;
    } catch (const json::exception& error) {
        throw WorkflowFileError(error.what());
    }
}

namespace {

std::optional<std::string> contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// The copy beside `file` that holds `content` already (the same broken
// file read at every start is kept once), else the first free name.
std::pair<fs::path, bool> backupFor(const fs::path& file, const std::string& content) {
    fs::path candidate = file.string() + ".bak";
    std::error_code error;
    for (int n = 1; fs::exists(candidate, error); ++n) {
        if (contentOf(candidate) == content) return {candidate, true};
        candidate = file.string() + ".bak." + std::to_string(n);
    }
    return {candidate, false};
}

// Files whose content failed to read and was not kept aside.
std::vector<fs::path>& unkeptFiles() {
    static std::vector<fs::path> files;
    return files;
}

}  // namespace

WorkflowFile::Loaded WorkflowFile::load(const fs::path& file, LLMRegistry& registry,
                                        std::shared_ptr<const WorkflowServices> services) {
    Loaded loaded;
    std::error_code missing;
    if (!fs::exists(file, missing)) return loaded;
    // A FIFO or a device there would hold the start, and a copy of it too:
    // it is left as it is and never replaced.
    if (const auto opened = platform::openRegularFile(file.string()); opened.notRegular) {
        unkeptFiles().push_back(fs::absolute(file));
        loaded.error = "The workflows in " + file.string() + " could not be read (it " + opened.why() +
                       "), so the file will not be replaced.";
        return loaded;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string reason;
    if (!in) {
        reason = "it cannot be opened";
    } else {
        try {
            loaded.scripts = decode(text.str(), registry, std::move(services));
            return loaded;
        } catch (const WorkflowFileError& error) {
            reason = error.what();
        }
    }
    const auto [backup, kept] = backupFor(file, text.str());
    if ((in && kept) || mnemix::copyItemReplacingExisting(file, backup)) {
        loaded.error = "The workflows in " + file.string() + " could not be read (" + reason +
                       "). The file was kept as " + backup.string() + ".";
    } else {
        unkeptFiles().push_back(fs::absolute(file));
        loaded.error = "The workflows in " + file.string() + " could not be read (" + reason +
                       "), and no copy could be kept, so the file will not be replaced.";
    }
    return loaded;
}

bool WorkflowFile::save(const fs::path& file, const Workflows& scripts, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    for (const auto& unkept : unkeptFiles())
        if (unkept == fs::absolute(file))
            return fail("Not saved: " + file.string() + " could not be read and no copy of it was kept.");
    const fs::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << encode(scripts);
        out.flush();
        if (!out) return fail("Cannot write " + temporary.string());
    }
    std::error_code renamed;
    fs::rename(temporary, file, renamed);
    if (renamed) return fail("Cannot replace " + file.string() + ": " + renamed.message());
    return true;
}

}  // namespace tavrinox

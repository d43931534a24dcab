#include "workflows/Steps.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

#include "ask/LLMRegistry.h"
#include "workflows/Published.h"

namespace tavrinox::playground {

namespace {

// The length of the line break that starts `at`, or 0.
std::size_t breakAt(std::string_view text, std::size_t at, bool withFeeds) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\n' || c == '\r' || (withFeeds && (c == '\v' || c == '\f'))) return 1;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\xC2\x85")) return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

// The length of the line break that ends `text`, or 0.
std::size_t breakBefore(std::string_view text, bool withFeeds) {
    for (std::size_t length : {1u, 2u, 3u})
        if (text.size() >= length && breakAt(text, text.size() - length, withFeeds) == length) return length;
    return 0;
}

}  // namespace

std::string_view title(StepType type) {
    static constexpr std::string_view titles[] = {
        "AI Prompt",    "SQL Query", "Swift Script", "Python Script", "Shell Script", "AppleScript",
        "Set Variable", "If",        "Else",         "End If",        "Repeat",       "End Repeat"};
    return titles[static_cast<std::size_t>(type)];
}

std::string trimmedLineBreaks(const std::string& text, bool withFeeds) {
    std::string_view view(text);
    while (!view.empty())
        if (const std::size_t n = breakAt(view, 0, withFeeds))
            view.remove_prefix(n);
        else
            break;
    while (!view.empty())
        if (const std::size_t n = breakBefore(view, withFeeds))
            view.remove_suffix(n);
        else
            break;
    return std::string(view);
}

std::string compactJSON(const nlohmann::json& value) {
    const std::string text = value.dump();
    // A slash can stand only inside a string, where "\/" reads the same.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

RunStop::RunStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RunStop::~RunStop() {
    if (fd_ >= 0) ::close(fd_);
}

void RunStop::cancel() {
    if (cancelled_.exchange(true) || fd_ < 0) return;
    const std::uint64_t one = 1;
    // Nonblocking and written once: it cannot fill.
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

std::string limitText(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (limit < std::chrono::seconds(1)) return std::to_string(limit.count()) + " ms";
    if (seconds < 120 || seconds % 60 != 0) return std::to_string(seconds) + " s";
    return std::to_string(seconds / 60) + " min";
}

// --- Step ---

Step::Step(StepType type) : id_(QUuid::createUuid()), type_(type) {}
Step::~Step() = default;

std::shared_ptr<Step> Step::make(StepType type, LLMRegistry* registry) {
    switch (type) {
        case StepType::prompt:
            return std::make_shared<PromptStep>(registry);
        case StepType::sql:
            return std::make_shared<SQLStep>();
        case StepType::swift:
            return std::make_shared<SwiftStep>();
        case StepType::python:
            return std::make_shared<PythonStep>();
        case StepType::shell:
            return std::make_shared<ShellStep>();
        case StepType::appleScript:
            return std::make_shared<AppleScriptStep>();
        case StepType::variableSet:
            return std::make_shared<SetVariableStep>();
        case StepType::ifStart:
            return std::make_shared<IfStartStep>();
        case StepType::ifElse:
            return std::make_shared<IfElseStep>();
        case StepType::ifEnd:
            return std::make_shared<IfEndStep>();
        case StepType::repeatStart:
            return std::make_shared<RepeatStep>();
        case StepType::repeatEnd:
            return std::make_shared<RepeatEndStep>();
    }
    return nullptr;
}

void Step::setIsRunning(bool value) {
    setPublished(this, isRunning_, value, &Step::isRunningChanged);
}
void Step::setDidRun(bool value) {
    setPublished(this, didRun_, value, &Step::didRunChanged);
}
void Step::setOutput(std::string value) {
    setPublished(this, output_, std::move(value), &Step::outputChanged);
}
void Step::setErrorMsg(std::string value) {
    setPublished(this, errorMsg_, std::move(value), &Step::errorMsgChanged);
}

void Step::run(const StepContext&, StepDone done) {
    done({}, nullptr);
}

std::size_t Step::nextStepIndex(std::size_t current, const StepList&) const {
    return current + 1;
}

void Step::reset() {
    setOutput({});
    setErrorMsg({});
    setDidRun(false);
}

std::size_t Step::indexIn(const StepList& steps) const {
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i]->id() == id_) return i;
    return steps.size();
}

// --- Setters of the kinds ---

void PromptStep::setModel(std::shared_ptr<LLMModelNew> value) {
    setPublished(this, model_, std::move(value), &PromptStep::modelChanged);
}
void PromptStep::setInstructions(std::string value) {
    setPublished(this, instructions_, std::move(value), &PromptStep::instructionsChanged);
}
void PromptStep::setText(std::string value) {
    setPublished(this, text_, std::move(value), &PromptStep::textChanged);
}
void PromptStep::setFormat(LLMModel::ResponseFormat value) {
    setPublished(this, format_, value, &PromptStep::formatChanged);
}

SQLStep::SQLStep() : Step(StepType::sql) {}
void SQLStep::setSql(std::string value) {
    setPublished(this, sql_, std::move(value), &SQLStep::sqlChanged);
}
void SQLStep::setDb(Database value) {
    setPublished(this, db_, value, &SQLStep::dbChanged);
}

void ScriptStep::setCode(std::string value) {
    setPublished(this, code_, std::move(value), &ScriptStep::codeChanged);
}

void SetVariableStep::setName(std::string value) {
    setPublished(this, name_, std::move(value), &SetVariableStep::nameChanged);
}
void SetVariableStep::setValue(std::string value) {
    setPublished(this, value_, std::move(value), &SetVariableStep::valueChanged);
}

void IfStartStep::setCondition(std::string value) {
    setPublished(this, condition_, std::move(value), &IfStartStep::conditionChanged);
}
void IfStartStep::setInvert(bool value) {
    setPublished(this, invert_, value, &IfStartStep::invertChanged);
}

void RepeatStep::setCondition(std::string value) {
    setPublished(this, condition_, std::move(value), &RepeatStep::conditionChanged);
}

}  // namespace tavrinox::playground

#pragma once

#include <QObject>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ask/LLMModel.h"
#include "ui/RawValues.h"

namespace mnemix {
class DispatchQueue;
}

namespace tavrinox {

class LLMRegistry;
struct WorkflowServices;

namespace playground {

// The twelve kinds in menu order; the raw value is what files store.
enum class StepType {
    prompt,
    sql,
    swift,
    python,
    shell,
    appleScript,
    variableSet,
    ifStart,
    ifElse,
    ifEnd,
    repeatStart,
    repeatEnd
};

// The kind's display title ("AI Prompt" ... "End Repeat").
std::string_view title(StepType type);

// What a step kind throws; its text is shown as the step's errorMsg.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static ModelError generic(const std::string& message) { return ModelError(message); }
};

class Step;
using StepList = std::vector<std::shared_ptr<Step>>;

// The stop of one run: cancelled from the main thread, seen by the steps'
// workers (a flag for SQLite's progress handler, an eventfd for a script's
// poll).
class RunStop {
public:
    RunStop();
    ~RunStop();
    RunStop(const RunStop&) = delete;
    RunStop& operator=(const RunStop&) = delete;
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    const std::atomic<bool>& flag() const { return cancelled_; }
    // Readable once cancelled.
    int fd() const { return fd_; }

private:
    std::atomic<bool> cancelled_{false};
    int fd_ = -1;
};

// What a step's run gets: the workflow's input (its query) and whole step
// list at the step's start, the services, the workflow's own serial queue
// for work off the main thread (SQL reads, scripts), the run's stop and the
// time limit of the step's kind.
struct StepContext {
    std::string input;
    StepList steps;
    const WorkflowServices& services;
    std::shared_ptr<mnemix::DispatchQueue> queue;
    std::shared_ptr<const RunStop> stop;
    std::chrono::milliseconds timeLimit{0};
};

// "10 s", "2 min": a time limit as the failures name it.
std::string limitText(std::chrono::milliseconds limit);
// Called once on the main thread: the new output, or the failure (the step
// has then left its output as it wants it kept).
using StepDone = std::function<void(std::string output, std::exception_ptr error)>;

// The root of the step kinds. Identity is `id`. Every setter notifies only
// on a change and must be called on the main thread.
class Step : public QObject, public std::enable_shared_from_this<Step> {
    Q_OBJECT
public:
    ~Step() override;

    // A new step of the kind's class with its defaults; a prompt step takes
    // the registry's default model.
    static std::shared_ptr<Step> make(StepType type, LLMRegistry* registry = nullptr);

    const QUuid& id() const { return id_; }
    StepType type() const { return type_; }
    bool isRunning() const { return isRunning_; }
    bool didRun() const { return didRun_; }
    const std::string& output() const { return output_; }
    const std::string& errorMsg() const { return errorMsg_; }
    void setIsRunning(bool value);
    void setDidRun(bool value);
    void setOutput(std::string value);
    void setErrorMsg(std::string value);

    bool operator==(const Step& other) const { return id_ == other.id_; }

    // The step object of the file (what lies under the entry's "_0").
    virtual nlohmann::json encode() const;
    // Reads the base object under "super", then the kind's own keys.
    // Throws nlohmann's errors or std::runtime_error with the reason.
    virtual void decode(const nlohmann::json& object, LLMRegistry& registry);

    // Main thread; `steps` is the whole list, this step included.
    virtual void run(const StepContext& context, StepDone done);
    virtual std::size_t nextStepIndex(std::size_t current, const StepList& steps) const;
    virtual void reset();
    // The run was cancelled while this step ran: let go of what it waits
    // for. Workers see the run's stop themselves.
    virtual void cancel() {}

signals:
    void isRunningChanged();
    void didRunChanged();
    void outputChanged();
    void errorMsgChanged();

protected:
    explicit Step(StepType type);
    nlohmann::json encodeBase() const;
    void decodeBase(const nlohmann::json& base);
    // The position of this step in `steps` by id; none: steps.size().
    std::size_t indexIn(const StepList& steps) const;

private:
    QUuid id_;
    StepType type_;
    bool isRunning_ = false;
    bool didRun_ = false;
    std::string output_;
    std::string errorMsg_;
};

// Sends a user message to a model of the registry and outputs its answer.
class PromptStep : public Step {
    Q_OBJECT
public:
    explicit PromptStep(LLMRegistry* registry = nullptr);
    ~PromptStep() override;
    const std::shared_ptr<LLMModelNew>& model() const { return model_; }
    const std::string& instructions() const { return instructions_; }
    const std::string& text() const { return text_; }
    LLMModel::ResponseFormat format() const { return format_; }
    void setModel(std::shared_ptr<LLMModelNew> value);
    void setInstructions(std::string value);
    void setText(std::string value);
    void setFormat(LLMModel::ResponseFormat value);

    nlohmann::json encode() const override;
    void decode(const nlohmann::json& object, LLMRegistry& registry) override;
    void run(const StepContext& context, StepDone done) override;
    void cancel() override;

    // The model a stored "model" value stands for; never fails.
    static std::shared_ptr<LLMModelNew> resolveModel(const nlohmann::json* stored, LLMRegistry& registry);

signals:
    void modelChanged();
    void instructionsChanged();
    void textChanged();
    void formatChanged();

private:
    std::shared_ptr<LLMModelNew> model_;
    // Empty: the editor's placeholders say what goes here.
    std::string instructions_;
    std::string text_;
    LLMModel::ResponseFormat format_ = LLMModel::ResponseFormat::text;
    struct Request;
    std::unique_ptr<Request> request_;
};

// One read-only query on the activity ("main") or call ("extras") database.
class SQLStep : public Step {
    Q_OBJECT
public:
    enum class Database { main, extras };
    SQLStep();
    const std::string& sql() const { return sql_; }
    Database db() const { return db_; }
    void setSql(std::string value);
    void setDb(Database value);

    nlohmann::json encode() const override;
    void decode(const nlohmann::json& object, LLMRegistry& registry) override;
    void run(const StepContext& context, StepDone done) override;

signals:
    void sqlChanged();
    void dbChanged();

private:
    std::string sql_;
    Database db_ = Database::main;
};

// What a script kind starts; runs on a worker thread and returns the
// printed text, or throws.
struct ScriptRun {
    std::string input;
    std::vector<std::string> outputs;  // of every step, in list order
    std::chrono::milliseconds timeLimit;
    std::shared_ptr<const RunStop> stop;
};

// The script kinds' common part: the code and how its output is kept.
class ScriptStep : public Step {
    Q_OBJECT
public:
    const std::string& code() const { return code_; }
    void setCode(std::string value);

    nlohmann::json encode() const override;
    void decode(const nlohmann::json& object, LLMRegistry& registry) override;
    void run(const StepContext& context, StepDone done) override;

signals:
    void codeChanged();

protected:
    explicit ScriptStep(StepType type) : Step(type) {}
    // Worker thread: starts the script and returns what it printed.
    virtual std::string runScript(const std::string& code, const ScriptRun& arguments,
                                  const WorkflowServices& services) const = 0;

private:
    std::string code_;
};

class SwiftStep : public ScriptStep {
    Q_OBJECT
public:
    SwiftStep() : ScriptStep(StepType::swift) {}

protected:
    std::string runScript(const std::string& code, const ScriptRun& arguments,
                          const WorkflowServices& services) const override;
};

class PythonStep : public ScriptStep {
    Q_OBJECT
public:
    PythonStep() : ScriptStep(StepType::python) {}

protected:
    std::string runScript(const std::string& code, const ScriptRun& arguments,
                          const WorkflowServices& services) const override;
};

class ShellStep : public ScriptStep {
    Q_OBJECT
public:
    ShellStep() : ScriptStep(StepType::shell) {}

protected:
    std::string runScript(const std::string& code, const ScriptRun& arguments,
                          const WorkflowServices& services) const override;
};

class AppleScriptStep : public ScriptStep {
    Q_OBJECT
public:
    AppleScriptStep() : ScriptStep(StepType::appleScript) {}

protected:
    std::string runScript(const std::string& code, const ScriptRun& arguments,
                          const WorkflowServices& services) const override;
};

// Keeps a named value in the output of the first step that sets it.
class SetVariableStep : public Step {
    Q_OBJECT
public:
    SetVariableStep() : Step(StepType::variableSet) {}
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    void setName(std::string value);
    void setValue(std::string value);

    nlohmann::json encode() const override;
    void decode(const nlohmann::json& object, LLMRegistry& registry) override;
    void run(const StepContext& context, StepDone done) override;

signals:
    void nameChanged();
    void valueChanged();

private:
    std::string name_, value_;
};

// Outputs "1" when its expanded condition is exactly "1" or "true"
// (swapped by `invert`), else "0".
class IfStartStep : public Step {
    Q_OBJECT
public:
    IfStartStep() : Step(StepType::ifStart) {}
    const std::string& condition() const { return condition_; }
    bool invert() const { return invert_; }
    void setCondition(std::string value);
    void setInvert(bool value);

    nlohmann::json encode() const override;
    void decode(const nlohmann::json& object, LLMRegistry& registry) override;
    void run(const StepContext& context, StepDone done) override;

signals:
    void conditionChanged();
    void invertChanged();

private:
    std::string condition_;
    bool invert_ = false;
};

class IfElseStep : public Step {
    Q_OBJECT
public:
    IfElseStep() : Step(StepType::ifElse) {}
};

class IfEndStep : public Step {
    Q_OBJECT
public:
    IfEndStep() : Step(StepType::ifEnd) {}
};

// Hands out the elements of a JSON array, one per pass of its loop.
class RepeatStep : public Step {
    Q_OBJECT
public:
    RepeatStep() : Step(StepType::repeatStart) {}
    const std::string& condition() const { return condition_; }
    void setCondition(std::string value);
    // Every element handed out and the loop left.
    bool finished() const { return didParseInput_ && repeatIndex_ > std::int64_t(inputArray_.size()); }

    nlohmann::json encode() const override;
    void decode(const nlohmann::json& object, LLMRegistry& registry) override;
    void run(const StepContext& context, StepDone done) override;
    std::size_t nextStepIndex(std::size_t current, const StepList& steps) const override;
    void reset() override;

    // Fills inputArray from the text the condition names; throws ModelError.
    void parseInput(const std::string& input, const StepList& steps);

signals:
    void conditionChanged();

private:
    std::string condition_;
    std::int64_t repeatIndex_ = 0;
    std::vector<nlohmann::json> inputArray_;
    bool didParseInput_ = false;
};

class RepeatEndStep : public Step {
    Q_OBJECT
public:
    RepeatEndStep() : Step(StepType::repeatEnd) {}
    std::size_t nextStepIndex(std::size_t current, const StepList& steps) const override;
};

// Line breaks at both ends removed: LF, VT, FF, CR, NEL, LS and PS, or
// without VT and FF (`withFeeds` false), as the script steps trim.
std::string trimmedLineBreaks(const std::string& text, bool withFeeds = true);

// Compact JSON with forward slashes written as "\/"; throws nlohmann's
// error for text that is no UTF-8.
std::string compactJSON(const nlohmann::json& value);

}  // namespace playground

template <>
struct RawValues<playground::StepType> {
    static constexpr std::string_view values[] = {"prompt", "sql",         "swift",       "python",
                                                  "shell",  "appleScript", "variableSet", "ifStart",
                                                  "ifElse", "ifEnd",       "repeatStart", "repeatEnd"};
};

template <>
struct RawValues<playground::SQLStep::Database> {
    static constexpr std::string_view values[] = {"main", "extras"};
};

}  // namespace tavrinox

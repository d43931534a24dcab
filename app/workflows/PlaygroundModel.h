#pragma once

#include <QMetaObject>
#include <QObject>
#include <QUuid>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "common/Date.h"
#include "workflows/Steps.h"
#include "workflows/WorkflowServices.h"

namespace tavrinox {

// A workflow: a titled list of steps run in order on the main thread, each
// step's output readable by the later ones. One shared object per
// workflow; identity is `id`. Setters notify only on a change and must be
// called on the main thread.
class PlaygroundModel : public QObject {
    Q_OBJECT
public:
    using Step = playground::Step;
    using StepType = playground::StepType;
    using StepList = playground::StepList;
    using ModelError = playground::ModelError;

    static constexpr const char* alreadyRunningMessage =
        "This workflow is already running; wait for its run to end or stop it before starting it again.";
    static constexpr const char* cancelledMessage = "The workflow was stopped before it ended.";

    explicit PlaygroundModel(std::shared_ptr<const WorkflowServices> services = {});
    ~PlaygroundModel() override;

    const QUuid& id() const { return id_; }
    mnemix::Date dateCreated() const { return dateCreated_; }
    const std::string& title() const { return title_; }
    const std::string& query() const { return query_; }
    const std::string& output() const { return output_; }
    bool askEnabled() const { return askEnabled_; }
    const StepList& steps() const { return steps_; }
    void setTitle(std::string value);
    void setQuery(std::string value);
    void setAskEnabled(bool value);
    void setSteps(StepList value);

    const WorkflowServices& services() const { return *services_; }
    bool isRunning() const { return running_ != nullptr; }

    bool operator==(const PlaygroundModel& other) const { return id_ == other.id_; }

    // 1 + the position of the step with that id; 0 when none has it.
    std::size_t stepNumber(const Step& step) const;

    // Runs the steps from the first; `done` gets null on success or the
    // first step's failure. A second run while one is under way is refused
    // with alreadyRunningMessage. Main thread.
    using RunDone = std::function<void(std::exception_ptr error)>;
    void run(RunDone done);
    // Ends the run under way at once: its step fails with cancelledMessage,
    // as does the run; a script is killed with its children and a query
    // interrupted on their worker. Nothing when none runs. Main thread.
    void cancel();

    // {OUTPUT n}, {INPUT}, {DB_SCHEMA}, {CURRENT_DATE}, {DAY_OF_WEEK}, then
    // line breaks trimmed at both ends. Reads only the steps' outputs.
    static std::string replaceTags(const std::string& text, const std::string& input, const StepList& steps,
                                   const WorkflowServices& services);

    // The text of {DB_SCHEMA}: the activity database's statements and what
    // its tables hold, made once (from the open app.db when there is one).
    static const std::string& databaseSchema(const WorkflowServices& services);

    // The file form of one workflow; reading throws WorkflowFileError.
    nlohmann::json encode() const;
    static std::shared_ptr<PlaygroundModel> decode(const nlohmann::json& object, LLMRegistry& registry,
                                                   std::shared_ptr<const WorkflowServices> services = {});

signals:
    void titleChanged();
    void queryChanged();
    void outputChanged();
    void askEnabledChanged();
    void stepsChanged();
    // A run started or ended.
    void runningChanged();

private:
    struct Run;
    void setOutput(std::string value);
    void advance(std::shared_ptr<Run> run);
    bool afterStep(std::shared_ptr<Run> run, const std::shared_ptr<Step>& step);
    void finish(std::shared_ptr<Run> run, std::exception_ptr error);

    std::shared_ptr<const WorkflowServices> services_;
    QUuid id_;
    mnemix::Date dateCreated_;
    std::string title_;
    std::string query_;
    std::string output_;
    bool askEnabled_ = false;
    StepList steps_;
    QMetaObject::Connection outputSubscriber_;
    std::shared_ptr<Run> running_;
    std::shared_ptr<mnemix::DispatchQueue> queue_;
};

}  // namespace tavrinox

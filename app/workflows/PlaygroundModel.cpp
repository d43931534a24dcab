#include "workflows/PlaygroundModel.h"

#include <QPointer>
#include <utility>

#include "common/DateFormatting.h"
#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "common/OpTask.h"
#include "platform/CrashReporting.h"
#include "workflows/Published.h"

namespace tavrinox {

using playground::RunStop;
using playground::setPublished;
using playground::StepContext;
using playground::StepType;

namespace {

void replaceAll(std::string& text, std::string_view tag, const std::string& value) {
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + value.size()))
        text.replace(at, tag.size(), value);
}

}  // namespace

enum class Branch { normal, taken, notTaken, skipToEnd };

struct PlaygroundModel::Run {
    std::size_t position = 0;
    Branch branch = Branch::normal;
    // Set while a step's run is being called, so a step that answers at
    // once is carried on by the loop rather than by a nested call.
    bool calling = false;
    std::optional<std::pair<std::string, std::exception_ptr>> result;
    RunDone done;
    std::shared_ptr<RunStop> stop = std::make_shared<RunStop>();
    std::shared_ptr<Step> current;
};

PlaygroundModel::PlaygroundModel(std::shared_ptr<const WorkflowServices> services)
    : services_(services ? std::move(services) : WorkflowServices::standard()),
      id_(QUuid::createUuid()),
      dateCreated_(mnemix::Date::now()) {}

PlaygroundModel::~PlaygroundModel() {
    QObject::disconnect(outputSubscriber_);
}

void PlaygroundModel::setTitle(std::string value) {
    setPublished(this, title_, std::move(value), &PlaygroundModel::titleChanged);
}
void PlaygroundModel::setQuery(std::string value) {
    setPublished(this, query_, std::move(value), &PlaygroundModel::queryChanged);
}
void PlaygroundModel::setAskEnabled(bool value) {
    setPublished(this, askEnabled_, value, &PlaygroundModel::askEnabledChanged);
}
void PlaygroundModel::setSteps(StepList value) {
    setPublished(this, steps_, std::move(value), &PlaygroundModel::stepsChanged);
}
void PlaygroundModel::setOutput(std::string value) {
    setPublished(this, output_, std::move(value), &PlaygroundModel::outputChanged);
}

std::size_t PlaygroundModel::stepNumber(const Step& step) const {
    for (std::size_t i = 0; i < steps_.size(); ++i)
        if (steps_[i]->id() == step.id()) return i + 1;
    return 0;
}

void PlaygroundModel::run(RunDone done) {
    mnemix::assertMainThread();
    // Two runs on the same steps would hand each other their outputs.
    if (running_) {
        done(std::make_exception_ptr(ModelError::generic(alreadyRunningMessage)));
        return;
    }
    for (const auto& step : steps_) step->reset();
    QObject::disconnect(outputSubscriber_);
    if (steps_.empty()) {
        done(nullptr);
        return;
    }
    const std::shared_ptr<Step> last = steps_.back();
    Step* lastStep = last.get();
    outputSubscriber_ =
        connect(lastStep, &Step::outputChanged, this, [this, lastStep] { setOutput(lastStep->output()); });
    setOutput(last->output());
    // Made at the first run: most workflows of an extension never run.
    if (!queue_) queue_ = std::make_shared<mnemix::DispatchQueue>("Tavrinox.Workflow");
    running_ = std::make_shared<Run>();
    running_->done = std::move(done);
    emit runningChanged();
    advance(running_);
}

void PlaygroundModel::cancel() {
    mnemix::assertMainThread();
    if (!running_) return;
    const auto run = running_;
    run->stop->cancel();
    const auto error = std::make_exception_ptr(ModelError::generic(cancelledMessage));
    if (const auto step = std::exchange(run->current, nullptr)) {
        step->cancel();
        step->setIsRunning(false);
        step->setErrorMsg(cancelledMessage);
        step->setDidRun(true);
    }
    finish(run, error);
}

void PlaygroundModel::advance(std::shared_ptr<Run> run) {
    for (;;) {
        // The list is read afresh: an edit during a step counts from the next.
        std::shared_ptr<Step> step;
        while (run->position < steps_.size()) {
            auto& candidate = steps_[run->position];
            const StepType type = candidate->type();
            bool skip = false;
            if (type == StepType::ifEnd) {
                run->branch = Branch::normal;
            } else if (type == StepType::ifElse) {
                if (run->branch == Branch::taken) {
                    run->branch = Branch::skipToEnd;
                    skip = true;
                } else if (run->branch == Branch::notTaken) {
                    run->branch = Branch::normal;
                } else {
                    skip = run->branch == Branch::skipToEnd;
                }
            } else {
                skip = run->branch == Branch::notTaken || run->branch == Branch::skipToEnd;
            }
            if (!skip) {
                step = candidate;
                break;
            }
            ++run->position;
        }
        if (!step) {
            finish(run, nullptr);
            return;
        }
        step->setIsRunning(true);
        run->result.reset();
        run->calling = true;
        run->current = step;
        QPointer<PlaygroundModel> self(this);
        step->run(
            StepContext{query_, steps_, *services_, queue_, run->stop, services_->timeLimit(step->type())},
            [self, run, step](std::string output, std::exception_ptr error) {
                // A cancelled run has ended already; its step's late answer is dropped.
                if (run->stop->cancelled()) return;
                run->result.emplace(std::move(output), error);
                if (run->calling || !self) return;
                if (self->afterStep(run, step)) self->advance(run);
            });
        run->calling = false;
        if (!run->result) return;  // it answers later (or was cancelled)
        if (!afterStep(run, step)) return;
    }
}

bool PlaygroundModel::afterStep(std::shared_ptr<Run> run, const std::shared_ptr<Step>& step) {
    auto [output, error] = std::move(*run->result);
    run->result.reset();
    run->current.reset();
    step->setIsRunning(false);
    if (error) {
        step->setDidRun(true);
        const std::string description = mnemix::errorText(error);
        step->setErrorMsg(description);
        platform::CrashReporter::shared()->event(platform::CrashEventLevel::warning,
                                                 "QuillonScript step run error: " + description);
        finish(run, error);
        return false;
    }
    step->setOutput(std::move(output));
    step->setDidRun(true);
    if (step->type() == StepType::ifStart)
        run->branch = step->output() == "1" ? Branch::taken : Branch::notTaken;
    run->position = step->nextStepIndex(run->position, steps_);
    return true;
}

void PlaygroundModel::finish(std::shared_ptr<Run> run, std::exception_ptr error) {
    run->current.reset();
    const bool wasRunning = running_ == run;
    if (wasRunning) running_.reset();
    auto done = std::move(run->done);
    if (wasRunning) emit runningChanged();
    if (done) done(error);
}

std::string PlaygroundModel::replaceTags(const std::string& text, const std::string& input,
                                         const StepList& steps, const WorkflowServices& services) {
    std::string result = text;
    for (std::size_t n = 1; n <= steps.size() && result.find("{OUTPUT ") != std::string::npos; ++n)
        replaceAll(result, "{OUTPUT " + std::to_string(n) + "}",
                   playground::trimmedLineBreaks(steps[n - 1]->output()));
    replaceAll(result, "{INPUT}", input);
    if (result.find("{DB_SCHEMA}") != std::string::npos)
        replaceAll(result, "{DB_SCHEMA}", databaseSchema(services));
    if (result.find("{CURRENT_DATE}") != std::string::npos)
        replaceAll(result, "{CURRENT_DATE}", mnemix::toDateTimeString(services.now(), false));
    if (result.find("{DAY_OF_WEEK}") != std::string::npos)
        replaceAll(result, "{DAY_OF_WEEK}", mnemix::nameOfDay(services.now()));
    return playground::trimmedLineBreaks(result);
}

}  // namespace tavrinox

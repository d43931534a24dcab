#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "ask/LLMRegistry.h"
#include "workflows/PlaygroundModel.h"

namespace workflowtest {

using namespace tavrinox;
using namespace tavrinox::playground;

// Services on a registry of the test's own, with no keychain.
struct Fixture {
    LLMRegistry registry{nullptr};
    std::shared_ptr<WorkflowServices> services = [this] {
        auto s = std::make_shared<WorkflowServices>();
        s->registry = &registry;
        // No recorded databases unless a test opens its own.
        s->mainDb = s->extrasDb = [] { return std::shared_ptr<mnemix::sql::DatabasePool>(); };
        return s;
    }();

    std::shared_ptr<PlaygroundModel> workflow(const StepList& steps, const std::string& query = "in") {
        auto w = std::make_shared<PlaygroundModel>(services);
        w->setSteps(steps);
        w->setQuery(query);
        return w;
    }
};

inline std::string errorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// A run started and left to go on; `done` once it ended, with the failure's
// text (empty on success).
struct StartedRun {
    bool done = false;
    std::string failure;
};
inline std::shared_ptr<StartedRun> start(PlaygroundModel& workflow) {
    auto started = std::make_shared<StartedRun>();
    workflow.run([started](std::exception_ptr error) {
        started->done = true;
        started->failure = errorText(error);
    });
    return started;
}

// Runs the workflow to its end; the failure's text, empty on success.
inline std::string runToEnd(PlaygroundModel& workflow) {
    const auto started = start(workflow);
    if (!testsupport::spinUntil([&] { return started->done; })) return "(did not end)";
    return started->failure;
}

template <class T>
std::shared_ptr<T> make(StepType type) {
    return std::static_pointer_cast<T>(Step::make(type, nullptr));
}

inline std::shared_ptr<SetVariableStep> variable(const std::string& name, const std::string& value) {
    auto step = std::make_shared<SetVariableStep>();
    step->setName(name);
    step->setValue(value);
    return step;
}

inline std::shared_ptr<IfStartStep> ifStep(const std::string& condition, bool invert = false) {
    auto step = std::make_shared<IfStartStep>();
    step->setCondition(condition);
    step->setInvert(invert);
    return step;
}

inline std::shared_ptr<RepeatStep> repeatStep(const std::string& condition) {
    auto step = std::make_shared<RepeatStep>();
    step->setCondition(condition);
    return step;
}

template <class T>
std::shared_ptr<T> script(const std::string& code) {
    auto step = std::make_shared<T>();
    step->setCode(code);
    return step;
}

}  // namespace workflowtest

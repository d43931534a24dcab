#include "workflows/WorkflowServices.h"

#include "ask/LLMRegistry.h"
#include "calls/ExtrasData.h"
#include "calls/transcription/SpeechRecognizer.h"
#include "monitor/SystemMonitor.h"
#include "platform/UserDefaults.h"
#include "workflows/Steps.h"

namespace tavrinox {

LLMRegistry& WorkflowServices::modelRegistry() const {
    return registry ? *registry : LLMRegistry::shared();
}

std::shared_ptr<mnemix::sql::DatabasePool> WorkflowServices::mainPool() const {
    return mainDb ? mainDb() : mnemix::SystemMonitor::shared().db();
}

std::shared_ptr<mnemix::sql::DatabasePool> WorkflowServices::extrasPool() const {
    return extrasDb ? extrasDb() : mnemix::ExtrasData::shared().db();
}

std::filesystem::path WorkflowServices::resources() const {
    return resourcesFolder.empty() ? std::filesystem::path(mnemix::resourcesFolder()) : resourcesFolder;
}

std::chrono::milliseconds WorkflowServices::timeLimit(playground::StepType type) const {
    using playground::StepType;
    const StepTimeLimit* limit = nullptr;
    switch (type) {
        case StepType::prompt:
            limit = &promptTimeLimit;
            break;
        case StepType::sql:
            limit = &sqlTimeLimit;
            break;
        case StepType::swift:
        case StepType::python:
        case StepType::shell:
        case StepType::appleScript:
            limit = &scriptTimeLimit;
            break;
        default:
            return std::chrono::milliseconds(0);
    }
    return timeLimit(*limit);
}

std::chrono::milliseconds WorkflowServices::timeLimit(const StepTimeLimit& limit) const {
    const auto& store = defaults ? *defaults : platform::UserDefaults::standard();
    const auto seconds = store.numberValue(limit.setting);
    if (!seconds || !(*seconds > 0)) return limit.fallback;
    // Fractions are kept: a second is long for a test of a stuck step.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*seconds, 1e9) * 1000));
}

void WorkflowServices::setTimeLimit(const StepTimeLimit& limit, std::chrono::seconds value) const {
    auto& store = defaults ? *defaults : platform::UserDefaults::standard();
    store.set(limit.setting, static_cast<double>(value.count()));
}

const std::shared_ptr<const WorkflowServices>& WorkflowServices::standard() {
    static const std::shared_ptr<const WorkflowServices> services = std::make_shared<WorkflowServices>();
    return services;
}

}  // namespace tavrinox

#include "workflows/WorkflowServices.h"

#include "ask/LLMRegistry.h"
#include "calls/transcription/SpeechRecognizer.h"
#include "monitor/SystemMonitor.h"
#include "ocr/ExtrasData.h"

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

const std::shared_ptr<const WorkflowServices>& WorkflowServices::standard() {
    static const std::shared_ptr<const WorkflowServices> services = std::make_shared<WorkflowServices>();
    return services;
}

}  // namespace tavrinox

#include "workflows/EmbeddedWorkflows.h"

#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "ask/LLMRegistry.h"
#include "extensions/ExtensionWorkflows.h"
#include "workflows/PlaygroundModel.h"
#include "workflows/WorkflowFile.h"
#include "workflows/editor/ChatPlaygroundStepsView.h"

namespace tavrinox {

void installEmbeddedWorkflows() {
    extensions::ExtensionWorkflows workflows;
    workflows.load = [](const std::filesystem::path& folder) {
        auto loaded = WorkflowFile::load(folder / WorkflowFile::fileName, LLMRegistry::shared());
        return extensions::ExtensionWorkflows::Loaded{std::move(loaded.scripts), std::move(loaded.error)};
    };
    workflows.save = [](const std::filesystem::path& folder, const Workflows& scripts, std::string* error) {
        return WorkflowFile::save(folder / WorkflowFile::fileName, scripts, error);
    };
    workflows.make = [](const std::string& title) {
        auto script = std::make_shared<PlaygroundModel>();
        if (!title.empty()) script->setTitle(title);
        return script;
    };
    workflows.id = [](const PlaygroundModel& script) { return script.id(); };
    workflows.title = [](const PlaygroundModel& script) { return script.title(); };
    workflows.editor = [](std::shared_ptr<PlaygroundModel> script, LLMRegistry* registry,
                          QWidget* parent) -> QWidget* {
        return new ChatPlaygroundStepsView(std::move(script), registry, true, parent);
    };
    extensions::setExtensionWorkflows(std::move(workflows));
}

}  // namespace tavrinox

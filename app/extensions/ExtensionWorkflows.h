#pragma once

#include <QUuid>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tavrinox {

class LLMRegistry;
class PlaygroundModel;

// Workflows, shared by everything that shows or runs them.
using Workflows = std::vector<std::shared_ptr<PlaygroundModel>>;

namespace extensions {

// What the extension platform does with the workflows an extension folder
// embeds ("scripts.json"). The workflows sit above the platform: their
// code hands these in (installEmbeddedWorkflows, called by main()). Main
// thread.
struct ExtensionWorkflows {
    struct Loaded {
        Workflows scripts;
        // Why the file could not be read and where its content was kept.
        std::optional<std::string> error;
    };
    // The folder's workflows; a missing file is none and no error.
    std::function<Loaded(const std::filesystem::path& folder)> load;
    // Replaces the folder's file; false with `error` set when it fails.
    std::function<bool(const std::filesystem::path& folder, const Workflows& scripts, std::string* error)>
        save;
    // A new, empty workflow with this title (none: the workflow's own).
    std::function<std::shared_ptr<PlaygroundModel>(const std::string& title)> make;
    std::function<QUuid(const PlaygroundModel& script)> id;
    std::function<std::string(const PlaygroundModel& script)> title;
    // The editor of one workflow, made in `parent`.
    std::function<QWidget*(std::shared_ptr<PlaygroundModel> script, LLMRegistry* registry, QWidget* parent)>
        editor;
};

void setExtensionWorkflows(ExtensionWorkflows workflows);
const ExtensionWorkflows& extensionWorkflows();

}  // namespace extensions

}  // namespace tavrinox

#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SettingsModel.h"
#include "config/AppConfig.h"

namespace tavrinox {

class PlaygroundModel;
namespace extensions {
class Extension;
}

// One entry of the "Action:" menu: the action and its text.
struct CustomShortcutChoice {
    CustomKeybind::Action action;
    QString title;
    // What a function's capability hands it; none for a script.
    std::optional<CustomKeybind::Input> impliedInput;
};

// Where the editor's menus come from. An empty member lists nothing.
struct CustomShortcutSources {
    // The functions of the enabled extensions.
    std::function<std::vector<CustomShortcutChoice>()> functions;
    // Every workflow script.
    std::function<std::vector<CustomShortcutChoice>()> scripts;
    // A saved action's text; default its identifier.
    std::function<std::string(const CustomKeybind::Action&)> describe;
};

// The functions of the enabled extensions, private ones first, then the
// built-in ones, each capability's functions in their order; a function
// listed under two capabilities comes twice.
std::vector<CustomShortcutChoice> extensionFunctionChoices(
    const std::vector<std::shared_ptr<extensions::Extension>>& privateExtensions,
    const std::vector<std::shared_ptr<extensions::Extension>>& builtInExtensions,
    const std::function<std::string(const CustomKeybind::Action&)>& describe);

// One choice per workflow script, in their order.
std::vector<CustomShortcutChoice> workflowScriptChoices(
    const std::vector<std::shared_ptr<PlaygroundModel>>& scripts,
    const std::function<std::string(const CustomKeybind::Action&)>& describe);

// The custom shortcuts being edited: saved entries and at most one
// unfinished row, the last. Rows keep their id for as long as they live,
// so a row recording while one above it goes still writes its own entry.
// Every change writes the saved entries to the configuration, which
// registers the hot keys again. Main thread only.
class SettingsCustomShortcutsContent : public SettingsContent {
    Q_OBJECT
public:
    struct Row {
        std::uint64_t id = 0;
        std::optional<CustomKeybind> shortcut;
    };

    SettingsCustomShortcutsContent(AppConfig& config, CustomShortcutSources sources);

    const std::vector<Row>& shortcuts() const { return rows_; }
    void addShortcut();
    void removeShortcut(std::uint64_t rowId);
    // Nothing when the row is gone.
    void replaceShortcut(std::uint64_t rowId, CustomKeybind shortcut);

    // The "Action:" menu's two parts; building the functions notes their
    // implied inputs.
    std::vector<CustomShortcutChoice> functionChoices() const;
    std::vector<CustomShortcutChoice> scriptChoices() const;
    // The input a function's capability implies, as last listed; none for
    // scripts and unlisted functions.
    static std::optional<CustomKeybind::Input> impliedInput(const CustomKeybind::Action& action);
    QString description(const CustomKeybind::Action& action) const;

signals:
    void changed();

private:
    void store();

    AppConfig& config_;
    CustomShortcutSources sources_;
    std::vector<Row> rows_;
    std::uint64_t nextId_ = 1;
};

}  // namespace tavrinox

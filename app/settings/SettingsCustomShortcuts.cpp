#include "SettingsCustomShortcuts.h"

#include <algorithm>
#include <map>

#include "extensions/Extension.h"
#include "hotkeys/CustomKeybindRunner.h"
#include "workflows/PlaygroundModel.h"

namespace tavrinox {

namespace {

// Lives as long as the process, as the menus that fill it are rebuilt.
std::map<std::string, CustomKeybind::Input>& impliedInputs() {
    static std::map<std::string, CustomKeybind::Input> inputs;
    return inputs;
}

CustomKeybind::Input inputOf(extensions::Extension::Capability capability) {
    using C = extensions::Extension::Capability;
    switch (capability) {
        case C::call:
            return CustomKeybind::Input::call;
        case C::frame:
            return CustomKeybind::Input::timestamp;
        case C::standalone:
        case C::settings:
            break;
    }
    return CustomKeybind::Input::none;
}

}  // namespace

std::vector<CustomShortcutChoice> extensionFunctionChoices(
    const std::vector<std::shared_ptr<extensions::Extension>>& privateExtensions,
    const std::vector<std::shared_ptr<extensions::Extension>>& builtInExtensions,
    const std::function<std::string(const CustomKeybind::Action&)>& describe) {
    std::vector<CustomShortcutChoice> out;
    for (const auto* list : {&privateExtensions, &builtInExtensions})
        for (const auto& extension : *list) {
            if (!extension || !extension->enabled()) continue;
            for (const auto& [capability, functions] : extension->capabilities())
                for (const auto& function : functions) {
                    CustomKeybind::Action action = CustomKeybind::Function{extension->id(), function.event};
                    const std::string text =
                        describe ? describe(action) : function.event + " - " + extension->name();
                    out.push_back({std::move(action), QString::fromStdString(text), inputOf(capability)});
                }
        }
    return out;
}

std::vector<CustomShortcutChoice> workflowScriptChoices(
    const std::vector<std::shared_ptr<PlaygroundModel>>& scripts,
    const std::function<std::string(const CustomKeybind::Action&)>& describe) {
    std::vector<CustomShortcutChoice> out;
    for (const auto& script : scripts) {
        if (!script) continue;
        CustomKeybind::Action action =
            CustomKeybind::Script{script->id().toString(QUuid::WithoutBraces).toUpper().toStdString()};
        const std::string text = describe ? describe(action) : CustomKeybindRunner::identifier(action);
        out.push_back({std::move(action), QString::fromStdString(text), std::nullopt});
    }
    return out;
}

SettingsCustomShortcutsContent::SettingsCustomShortcutsContent(AppConfig& config,
                                                               CustomShortcutSources sources)
    : SettingsContent(ContentType::customShortcuts), config_(config), sources_(std::move(sources)) {
    for (auto& shortcut : config_.customShortcuts()) rows_.push_back({nextId_++, std::move(shortcut)});
}

void SettingsCustomShortcutsContent::addShortcut() {
    rows_.push_back({nextId_++, std::nullopt});
    store();
}

void SettingsCustomShortcutsContent::removeShortcut(std::uint64_t rowId) {
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.id == rowId; });
    if (row == rows_.end()) return;
    rows_.erase(row);
    store();
}

void SettingsCustomShortcutsContent::replaceShortcut(std::uint64_t rowId, CustomKeybind shortcut) {
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.id == rowId; });
    if (row == rows_.end()) return;
    row->shortcut = std::move(shortcut);
    store();
}

void SettingsCustomShortcutsContent::store() {
    std::vector<CustomKeybind> saved;
    for (const Row& row : rows_)
        if (row.shortcut) saved.push_back(*row.shortcut);
    config_.setCustomShortcuts(std::move(saved));
    emit changed();
}

std::vector<CustomShortcutChoice> SettingsCustomShortcutsContent::functionChoices() const {
    auto choices = sources_.functions ? sources_.functions() : std::vector<CustomShortcutChoice>{};
    for (const auto& choice : choices)
        if (choice.impliedInput)
            impliedInputs()[CustomKeybindRunner::identifier(choice.action)] = *choice.impliedInput;
    return choices;
}

std::vector<CustomShortcutChoice> SettingsCustomShortcutsContent::scriptChoices() const {
    return sources_.scripts ? sources_.scripts() : std::vector<CustomShortcutChoice>{};
}

std::optional<CustomKeybind::Input> SettingsCustomShortcutsContent::impliedInput(
    const CustomKeybind::Action& action) {
    if (std::holds_alternative<CustomKeybind::Script>(action)) return std::nullopt;
    const auto found = impliedInputs().find(CustomKeybindRunner::identifier(action));
    if (found == impliedInputs().end()) return std::nullopt;
    return found->second;
}

QString SettingsCustomShortcutsContent::description(const CustomKeybind::Action& action) const {
    return QString::fromStdString(sources_.describe ? sources_.describe(action)
                                                    : CustomKeybindRunner::identifier(action));
}

}  // namespace tavrinox

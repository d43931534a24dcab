#include "GlobalKeybindPreferences.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

namespace tavrinox {

namespace {

std::optional<bool> boolAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::uint32_t> uint32At(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > max) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        if (value < 0 || value > static_cast<std::int64_t>(max)) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    if (it->is_number_float()) {
        // 49.0 is the number 49; 49.5 is no key code.
        const double value = it->get<double>();
        if (!std::isfinite(value) || value < 0 || value > max || std::floor(value) != value)
            return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
}

std::optional<std::string> stringAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string GlobalKeybindPreferences::description() const {
    // The names on this desktop's keys: Command is Ctrl, Option Alt, Control
    // the Super key.
    std::vector<std::string> parts;
    if (command) parts.emplace_back("Ctrl");
    if (option) parts.emplace_back("Alt");
    if (shift) parts.emplace_back("Shift");
    if (control) parts.emplace_back("Super");
    if (function) parts.emplace_back("Fn");
    if (capsLock) parts.emplace_back("CapsLock");
    if (characters && !characters->empty()) {
        std::string key;
        for (const char c : *characters) {
            if (c == ' ')
                key += "Space";
            else if (c == '\t')
                key += "Tab";
            else
                key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        parts.push_back(std::move(key));
    }
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : "+") + part;
    return text;
}

std::string shortcutName(const std::optional<GlobalKeybindPreferences>& shortcut) {
    return shortcut ? shortcut->description() : "not set";
}

std::string commandKeyName() {
    GlobalKeybindPreferences command;
    command.command = true;
    return command.description();
}

std::uint32_t GlobalKeybindPreferences::modifierFlags() const {
    std::uint32_t flags = 0;
    if (capsLock) flags |= 0x10000;
    if (shift) flags |= 0x20000;
    if (control) flags |= 0x40000;
    if (option) flags |= 0x80000;
    if (command) flags |= 0x100000;
    if (function) flags |= 0x800000;
    return flags;
}

nlohmann::json GlobalKeybindPreferences::toJSON() const {
    nlohmann::json json = {
        {"function", function},       {"control", control},
        {"command", command},         {"shift", shift},
        {"option", option},           {"capsLock", capsLock},
        {"carbonFlags", carbonFlags}, {"keyCode", keyCode},
        {"isDoubleTap", isDoubleTap},
    };
    if (characters) json["characters"] = *characters;
    return json;
}

std::optional<GlobalKeybindPreferences> GlobalKeybindPreferences::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    GlobalKeybindPreferences value;
    const auto function = boolAt(json, "function");
    const auto control = boolAt(json, "control");
    const auto command = boolAt(json, "command");
    const auto shift = boolAt(json, "shift");
    const auto option = boolAt(json, "option");
    const auto capsLock = boolAt(json, "capsLock");
    const auto carbonFlags = uint32At(json, "carbonFlags");
    const auto keyCode = uint32At(json, "keyCode");
    const auto isDoubleTap = boolAt(json, "isDoubleTap");
    if (!function || !control || !command || !shift || !option || !capsLock || !carbonFlags || !keyCode ||
        !isDoubleTap)
        return std::nullopt;
    if (const auto it = json.find("characters"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        value.characters = it->get<std::string>();
    }
    value.function = *function;
    value.control = *control;
    value.command = *command;
    value.shift = *shift;
    value.option = *option;
    value.capsLock = *capsLock;
    value.carbonFlags = *carbonFlags;
    value.keyCode = *keyCode;
    value.isDoubleTap = *isDoubleTap;
    return value;
}

const std::vector<CustomKeybind::Input>& CustomKeybind::allInputs() {
    static const std::vector<Input> inputs{Input::none, Input::clipboard, Input::timestamp, Input::call};
    return inputs;
}

const char* CustomKeybind::rawValue(Input input) {
    switch (input) {
        case Input::none:
            return "none";
        case Input::clipboard:
            return "clipboard";
        case Input::timestamp:
            return "timestamp";
        case Input::call:
            return "call";
    }
    return "none";
}

std::optional<CustomKeybind::Input> CustomKeybind::inputFromRaw(const std::string& raw) {
    for (const Input input : allInputs())
        if (raw == rawValue(input)) return input;
    return std::nullopt;
}

nlohmann::json CustomKeybind::toJSON() const {
    nlohmann::json actionJSON;
    if (const auto* f = std::get_if<Function>(&action))
        actionJSON = {{"function", {{"id", f->id}, {"name", f->name}}}};
    else
        actionJSON = {{"script", {{"id", std::get<Script>(action).id}}}};
    return {{"action", actionJSON}, {"input", rawValue(input)}, {"shortcut", shortcut.toJSON()}};
}

CustomKeybind CustomKeybind::decode(const nlohmann::json& json) {
    using Error = CustomKeybindDecodingError;
    if (!json.is_object()) throw Error("A key binding is not an object.");
    const auto action = json.find("action");
    const auto inputText = stringAt(json, "input");
    const auto shortcutJSON = json.find("shortcut");
    if (action == json.end() || !action->is_object()) throw Error("No action found.");
    if (action->size() != 1) throw Error("Invalid number of keys found, expected one.");
    if (!inputText) throw Error("No input found.");
    if (shortcutJSON == json.end()) throw Error("No shortcut found.");
    CustomKeybind keybind;
    const auto input = inputFromRaw(*inputText);
    if (!input) throw Error("Unknown input \"" + *inputText + "\".");
    const auto shortcut = GlobalKeybindPreferences::fromJSON(*shortcutJSON);
    if (!shortcut) throw Error("The shortcut does not decode.");
    keybind.input = *input;
    keybind.shortcut = *shortcut;
    const auto entry = action->begin();
    const std::string& kind = entry.key();
    const nlohmann::json& body = entry.value();
    if (!body.is_object()) throw Error("The action is not an object.");
    if (kind == "function") {
        const auto id = stringAt(body, "id");
        const auto name = stringAt(body, "name");
        if (!id || !name) throw Error("A function action needs \"id\" and \"name\".");
        keybind.action = Function{*id, *name};
    } else if (kind == "script") {
        const auto id = stringAt(body, "id");
        if (!id) throw Error("A script action needs \"id\".");
        keybind.action = Script{*id};
    } else {
        throw Error("Unknown action \"" + kind + "\".");
    }
    return keybind;
}

}  // namespace tavrinox

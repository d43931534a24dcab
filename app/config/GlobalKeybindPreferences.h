#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tavrinox {

// One key combination of a global hot key, in the form it is stored in:
// macOS virtual key codes and Carbon modifier masks. The hot-key layer
// translates them to X11 keysyms and modifiers when it grabs the keys.
struct GlobalKeybindPreferences {
    // Carbon modifier bits of `carbonFlags`.
    static constexpr std::uint32_t cmdKey = 0x100;
    static constexpr std::uint32_t shiftKey = 0x200;
    static constexpr std::uint32_t optionKey = 0x800;
    static constexpr std::uint32_t controlKey = 0x1000;

    bool function = false;
    bool control = false;
    bool command = false;
    bool shift = false;
    bool option = false;
    bool capsLock = false;
    std::uint32_t carbonFlags = 0;
    std::optional<std::string> characters;
    std::uint32_t keyCode = 0;
    bool isDoubleTap = false;

    // The held modifiers as "Ctrl", "Alt", "Shift", "Super", "Fn",
    // "CapsLock", then the characters in upper case with a blank as "Space"
    // and a tab as "Tab", joined by "+" ("Ctrl+Alt+R").
    std::string description() const;

    // The held keys as the platform's modifier flags: Caps Lock 0x10000,
    // Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000,
    // Function 0x800000.
    std::uint32_t modifierFlags() const;

    // The object with exactly the ten keys ("characters" left out when
    // absent).
    nlohmann::json toJSON() const;
    // Every key but "characters" is required with its type (Booleans, and
    // unsigned 32-bit integers); other keys are ignored. None otherwise.
    static std::optional<GlobalKeybindPreferences> fromJSON(const nlohmann::json& json);

    friend bool operator==(const GlobalKeybindPreferences&, const GlobalKeybindPreferences&) = default;
};

// A combination as every window names it: its description ("Super+Tab"),
// "not set" without one.
std::string shortcutName(const std::optional<GlobalKeybindPreferences>& shortcut);
// The key the desktop's Command stands for, named the same way ("Ctrl").
std::string commandKeyName();

// Why a stored custom binding does not decode.
class CustomKeybindDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A shortcut the user made: an extension's function or a workflow, run
// with an input when its keys are pressed.
struct CustomKeybind {
    struct Function {
        std::string id;    // the extension
        std::string name;  // the function's event name
        friend bool operator==(const Function&, const Function&) = default;
    };
    struct Script {
        std::string id;  // the workflow's UUID, upper case
        friend bool operator==(const Script&, const Script&) = default;
    };
    using Action = std::variant<Function, Script>;
    enum class Input { none, clipboard, timestamp, call };

    Action action;
    Input input = Input::none;
    GlobalKeybindPreferences shortcut;

    static const std::vector<Input>& allInputs();
    static const char* rawValue(Input input);
    static std::optional<Input> inputFromRaw(const std::string& raw);

    // {"action": {"function": {"id", "name"}} or {"script": {"id"}},
    //  "input": "none" | "clipboard" | "timestamp" | "call", "shortcut": {...}}
    nlohmann::json toJSON() const;
    // The binding of such JSON; throws CustomKeybindDecodingError with the
    // reason (an action object without exactly one key gives
    // "Invalid number of keys found, expected one.").
    static CustomKeybind decode(const nlohmann::json& json);

    friend bool operator==(const CustomKeybind&, const CustomKeybind&) = default;
};

}  // namespace tavrinox

#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/Date.h"
#include "config/GlobalKeybindPreferences.h"

namespace tavrinox {

// The call a "call" binding hands over (the call details' current call).
struct KeybindCall {
    std::int64_t id = 0;
    // The call record as the extensions receive it.
    nlohmann::json record;
    // Where its audio lies.
    std::string audioURL;
    mnemix::Date startDate;
    double duration = 0;
};

// One message on the extension bus's message channel.
struct ExtensionBusMessage {
    std::string event;
    std::string origin = "app";
    std::string extensionID;
    std::optional<std::string> responseID;
    std::optional<nlohmann::json> data;
};

// What a key binding reads and calls in the rest of the app. Each member
// may be absent: an absent source reads as nothing there (no frame, no
// call), an absent sink is logged and the press does nothing.
struct CustomKeybindServices {
    // The frame the timeline shows, in 1/600 s since 1970.
    std::function<std::optional<std::int64_t>()> currentFrameTime;
    // The pasteboard's plain text; default the app's clipboard (none when
    // it holds no text).
    std::function<std::optional<std::string>()> clipboardText;
    // The call details' current call and the moment they show.
    std::function<std::optional<KeybindCall>()> currentCall;
    std::function<std::optional<mnemix::Date>()> callDetailsDate;
    // Publishes on the extension bus (which logs its own failures).
    std::function<void(const ExtensionBusMessage& message)> publish;
    // Looks the workflow script up by its UUID text and runs it with the
    // query put in (none: its query stays as it is); a script that no
    // longer exists does nothing.
    std::function<void(const std::string& id, const std::optional<std::string>& query)> runScript;
    // For the settings list: a script's title ("" when untitled) and an
    // installed extension's name; none when there is no such one.
    std::function<std::optional<std::string>(const std::string& scriptId)> scriptTitle;
    std::function<std::optional<std::string>(const std::string& extensionId)> extensionName;
    // Default: Date::now.
    std::function<mnemix::Date()> now;
};

// The part of a custom binding that depends on the moment of the key press.
struct KeybindMoment {
    // Frame time: 1/600 s since 1970.
    std::int64_t position = 0;
    // The same in seconds since 1970.
    double timestamp = 0;
};

// Runs the user's key bindings. Main thread only.
class CustomKeybindRunner {
public:
    explicit CustomKeybindRunner(CustomKeybindServices services = {});

    // Gathers the binding's input now and publishes its function's message
    // or starts its script; a binding whose input is missing (no clipboard
    // text, no current call) does nothing.
    void run(const CustomKeybind& keybind);

    // The frame the timeline shows, or now rounded to 1/600 s.
    KeybindMoment moment() const;

    // "Current Timestamp" ...
    static const char* displayText(CustomKeybind::Input input);
    // The action's identity: "<id> - <name>" for a function, the id for a
    // script.
    static std::string identifier(const CustomKeybind::Action& action);
    // The settings list's text of an action.
    std::string description(const CustomKeybind::Action& action) const;
    // Seconds since 1970 as a script's query: the shortest text that reads
    // back as the same double, always with a fractional part.
    static std::string timestampText(double seconds);
    // The call's offset at the call details' moment, within the call.
    static double callOffset(const KeybindCall& call, std::optional<mnemix::Date> at);

private:
    CustomKeybindServices services_;
};

}  // namespace tavrinox

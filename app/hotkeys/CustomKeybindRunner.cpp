#include "hotkeys/CustomKeybindRunner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "calls/ExtensionCallInfo.h"
#include "common/MainThread.h"

namespace tavrinox {

namespace {

Q_LOGGING_CATEGORY(keybindLog, "Tavrinox.HotKeys")

std::optional<std::string> appClipboardText() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) return std::nullopt;
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

}  // namespace

CustomKeybindRunner::CustomKeybindRunner(CustomKeybindServices services) : services_(std::move(services)) {
    if (!services_.clipboardText) services_.clipboardText = appClipboardText;
    if (!services_.now) services_.now = mnemix::Date::now;
}

const char* CustomKeybindRunner::displayText(CustomKeybind::Input input) {
    switch (input) {
        case CustomKeybind::Input::none:
            return "None";
        case CustomKeybind::Input::clipboard:
            return "Clipboard";
        case CustomKeybind::Input::timestamp:
            return "Current Timestamp";
        case CustomKeybind::Input::call:
            return "Current Call";
    }
    return "None";
}

std::string CustomKeybindRunner::identifier(const CustomKeybind::Action& action) {
    if (const auto* function = std::get_if<CustomKeybind::Function>(&action))
        return function->id + " - " + function->name;
    return std::get<CustomKeybind::Script>(action).id;
}

std::string CustomKeybindRunner::description(const CustomKeybind::Action& action) const {
    if (const auto* function = std::get_if<CustomKeybind::Function>(&action)) {
        const auto name = services_.extensionName ? services_.extensionName(function->id) : std::nullopt;
        return function->name + " - " + name.value_or(function->id);
    }
    const std::string& id = std::get<CustomKeybind::Script>(action).id;
    const auto title = services_.scriptTitle ? services_.scriptTitle(id) : std::nullopt;
    if (!title) return id;
    return (title->empty() ? std::string("Untitled") : *title) + " (" + id + ")";
}

std::string CustomKeybindRunner::timestampText(double seconds) {
    char buffer[64];
    // Fixed notation, as few digits as read back exactly.
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (error != std::errc()) return std::to_string(seconds);
    std::string text(buffer, end);
    if (std::isfinite(seconds) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

double CustomKeybindRunner::callOffset(const KeybindCall& call, std::optional<mnemix::Date> at) {
    return tavrinox::callOffset(call.startDate, call.duration, at);
}

KeybindMoment CustomKeybindRunner::moment() const {
    std::optional<std::int64_t> frame =
        services_.currentFrameTime ? services_.currentFrameTime() : std::nullopt;
    const std::int64_t position =
        frame ? *frame
              : static_cast<std::int64_t>(std::llround(services_.now().timeIntervalSince1970() * 600.0));
    return {position, static_cast<double>(position) / 600.0};
}

void CustomKeybindRunner::run(const CustomKeybind& keybind) {
    using Input = CustomKeybind::Input;
    const std::string name = identifier(keybind.action);

    if (const auto* script = std::get_if<CustomKeybind::Script>(&keybind.action)) {
        std::optional<std::string> query;
        switch (keybind.input) {
            case Input::none:
                break;
            case Input::clipboard:
                query = services_.clipboardText();
                if (!query) return;
                break;
            case Input::timestamp:
                query = timestampText(moment().timestamp);
                break;
            case Input::call: {
                const auto call = services_.currentCall ? services_.currentCall() : std::nullopt;
                if (!call) return;
                query = std::to_string(call->id);
                break;
            }
        }
        if (!services_.runScript) {
            qCInfo(keybindLog, "key binding %s: workflows are not available", name.c_str());
            return;
        }
        // The key handler returns before the workflow runs.
        mnemix::runOnMain(
            [run = services_.runScript, id = script->id, query = std::move(query)] { run(id, query); });
        return;
    }

    const auto& function = std::get<CustomKeybind::Function>(keybind.action);
    ExtensionBusMessage message;
    message.event = function.name;
    message.extensionID = function.id;
    switch (keybind.input) {
        case Input::none:
            break;
        case Input::clipboard: {
            const auto text = services_.clipboardText();
            if (!text) return;
            message.data = *text;
            break;
        }
        case Input::timestamp: {
            const KeybindMoment now = moment();
            message.data = nlohmann::json{{"position", now.position}, {"timestamp", now.timestamp}};
            break;
        }
        case Input::call: {
            const auto call = services_.currentCall ? services_.currentCall() : std::nullopt;
            if (!call) return;
            const auto at = services_.callDetailsDate ? services_.callDetailsDate() : std::nullopt;
            message.data = nlohmann::json{
                {"call", call->record}, {"source", call->audioURL}, {"offset", callOffset(*call, at)}};
            break;
        }
    }
    if (!services_.publish) {
        qCInfo(keybindLog, "key binding %s: the extension bus is not available", name.c_str());
        return;
    }
    services_.publish(message);
}

}  // namespace tavrinox

// The global keys and what the user's key bindings reach.
#include <QUuid>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "calls/CallDetailsModel.h"
#include "extensions/ExtensionManager.h"
#include "reminders/RemindersController.h"
#include "start/MenuBarParts.h"
#include "threads/ThreadsController.h"
#include "timeline/controller/MnemixModeController.h"
#include "workflows/PlaygroundModel.h"

namespace tavrinox::wiring {
namespace {

// A workflow of any extension by its UUID text.
std::shared_ptr<tavrinox::PlaygroundModel> extensionScript(const std::string& id) {
    for (auto& script : tavrinox::extensions::ExtensionManager::shared().allScripts())
        if (script->id().toString(QUuid::WithoutBraces).toUpper().toStdString() == id) return script;
    return nullptr;
}

// What the user's key bindings reach: the extensions' workflows and bus,
// the timeline's frame and the call details' call.
tavrinox::CustomKeybindServices keybindServices() {
    namespace ext = tavrinox::extensions;
    tavrinox::CustomKeybindServices services;
    services.currentFrameTime = []() -> std::optional<std::int64_t> {
        auto* timeline = tavrinox::MnemixModeController::existing();
        const auto date = timeline ? timeline->currentFrameDate() : std::nullopt;
        if (!date) return std::nullopt;
        return std::llround(date->timeIntervalSince1970() * 600.0);
    };
    services.currentCall = []() -> std::optional<tavrinox::KeybindCall> {
        const auto call = tavrinox::CallDetailsModel::shared().currentCall();
        if (!call) return std::nullopt;
        return tavrinox::KeybindCall{call->id, mnemix::callJSON(*call, mnemix::CallDateEpoch::since1970),
                                     call->audioURL(), call->startDate, call->duration()};
    };
    services.callDetailsDate = [] { return tavrinox::CallDetailsModel::shared().date(); };
    services.publish = [](const tavrinox::ExtensionBusMessage& keyMessage) {
        ext::ExtensionManager::shared().publishEvent(keyMessage.extensionID, keyMessage.event,
                                                     keyMessage.data);
    };
    services.runScript = [](const std::string& id, const std::optional<std::string>& query) {
        auto script = extensionScript(id);
        if (!script) return;
        if (query) script->setQuery(*query);
        script->run([id](std::exception_ptr error) {
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                qWarning("key binding workflow %s: %s", id.c_str(), failure.what());
            }
        });
    };
    services.scriptTitle = [](const std::string& id) -> std::optional<std::string> {
        auto script = extensionScript(id);
        if (!script) return std::nullopt;
        return script->title();
    };
    services.extensionName = [](const std::string& id) -> std::optional<std::string> {
        auto& manager = ext::ExtensionManager::shared();
        for (const auto* list : {&manager.privateExtensions(), &manager.pilvarExtensions()})
            for (const auto& extension : *list)
                if (extension->id() == id) return extension->name();
        return std::nullopt;
    };
    return services;
}

}  // namespace

void wireHotKeys(LaunchServices& services, std::optional<AppHotKeys>& keys) {
    auto& reminders = tavrinox::RemindersController::shared();
    // The global keys, registered late in the launch; they outlive the
    // delegate and are let go when the app quits. Windows fill in the
    // targets of their keys as they land.
    auto& hotKeys = keys.emplace(tavrinox::HotKeyTargets{}, keybindServices());
    services.registerHotKeys = [&hotKeys] { hotKeys.registerHotKeys(); };
    services.pauseHotKeys = [&hotKeys] { hotKeys.pauseHotKeys(); };
    hotKeys.targets().showReminders = [&reminders](bool listAll) { reminders.showReminders(listAll); };
    // The browser threads panel (development mode only).
    hotKeys.targets().threadsIsVisible = [] {
        return tavrinox::ThreadsController::shared().threadsIsVisible();
    };
    hotKeys.targets().hideThreads = [] { tavrinox::ThreadsController::shared().hide(); };
    hotKeys.targets().showThreads = [] { tavrinox::ThreadsController::shared().show(); };
}

}  // namespace tavrinox::wiring

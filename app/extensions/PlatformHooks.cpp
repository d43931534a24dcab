#include "extensions/PlatformHooks.h"

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calls/ExtensionCallInfo.h"
#include "extensions/ExtensionManager.h"
#include "timeline/controller/MnemixModeController.h"

namespace tavrinox::extensions {

namespace {

// An event for one extension on the bus's messages channel; the data is
// JSON text.
void publishEventText(const std::string& extensionId, const std::string& event, const QByteArray& data) {
    ExtensionManager::shared().publishEvent(extensionId, event,
                                            nlohmann::json::parse(data.begin(), data.end(), nullptr, false));
}

}  // namespace

void installExtensionPlatformHooks() {
    CallExtensionServices calls;
    calls.callFunctions = [] {
        return ExtensionManager::shared().functionEntries(Extension::Capability::call);
    };
    calls.hasFunctions = [] { return ExtensionManager::shared().hasFunctions(Extension::Capability::call); };
    calls.publish = [](const std::string& event, const std::string& extensionId, const QByteArray& data) {
        publishEventText(extensionId, event, data);
    };
    setCallExtensionPlatform(std::move(calls));

    auto& timeline = MnemixModeController::upperRoomServices();
    timeline.publishToExtensions = [](const std::string& channel, const std::string& event,
                                      const QByteArray& data) {
        Message message;
        message.event = event;
        message.data = nlohmann::json::parse(data.toStdString(), nullptr, false);
        if (message.data->is_discarded()) return;
        ExtensionManager::shared().publish(message, channel);
    };
    // The context menu's frame functions: the enabled private extensions'
    // in the manager's order, each extension's functions together.
    timeline.frameExtensions = [] {
        std::vector<FrameExtension> list;
        for (auto& [id, function] : ExtensionManager::shared().functions(Extension::Capability::frame)) {
            if (list.empty() || list.back().id != id) list.push_back({id, {}});
            list.back().functions.push_back({function.title, function.event});
        }
        return list;
    };
    timeline.sendToExtension = publishEventText;
}

}  // namespace tavrinox::extensions

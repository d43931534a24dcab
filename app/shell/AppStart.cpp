#include "shell/AppStart.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "alerts/ModalAlert.h"
#include "common/Log.h"
#include "config/AppConfig.h"
#include "platform/x11/ModifierFlagsMonitor.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/window/MnemixModeWindow.h"

namespace tavrinox {

namespace {

std::optional<std::string> lookUp(const std::map<std::string, std::string>& environment,
                                  const std::string& key) {
    const auto found = environment.find(key);
    if (found == environment.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

}  // namespace

LaunchPaths launchPathsFromConfig(AppConfig& config) {
    LaunchPaths paths;
    paths.bundleIdentifier = AppConfig::bundleIdentifier();
    paths.recordingsURL = config.recordingsURL();
    paths.recordingsExtrasURL = config.recordingsExtrasURL();
    paths.requiredFreeSpace = config.requiredFreeSpace();
    paths.minimumFreeSpace = config.minimumFreeSpace();
    paths.maximumUsedSpace = config.maximumUsedSpace();
    return paths;
}

std::uint32_t modifierFlagsFromXMask(std::uint16_t mask) {
    return platform::macModifierFlagsFromXMask(mask);
}

std::uint32_t currentModifierFlags() {
    return modifierFlagsFromXMask(platform::currentXModifierMask());
}

void answerAlertsFromEnvironment(const std::map<std::string, std::string>& environment) {
    const auto answer = lookUp(environment, "PILVAR_ALERT_ANSWER");
    if (!answer) return;
    int index = 0;
    const auto [end, error] = std::from_chars(answer->data(), answer->data() + answer->size(), index);
    if (error != std::errc() || end != answer->data() + answer->size() || index < 0) return;
    setModalAlertRunner([index](const std::string& message, const std::vector<std::string>& buttons) {
        qCInfo(mnemix::OSLog::lifecycle(), "modal alert: %s", message.c_str());
        const int last = buttons.empty() ? 0 : static_cast<int>(buttons.size()) - 1;
        return firstButtonReturn + std::min(index, last);
    });
}

std::uint32_t makeTimelineWindow(MnemixModeController& controller, AppConfig& config) {
    if (!controller.mnemixWindow()) {
        // Lives as long as the process; closing it only hides it.
        auto* window = new MnemixModeWindow();
        window->setAttribute(Qt::WA_QuitOnClose, false);
        controller.setMnemixWindow(window);
        controller.showWindow(config.openInWindow(), false, true);
        qCInfo(mnemix::OSLog::lifecycle(), "timeline window %u",
               static_cast<unsigned>(controller.mnemixWindow()->winId()));
    }
    return static_cast<std::uint32_t>(controller.mnemixWindow()->winId());
}

}  // namespace tavrinox

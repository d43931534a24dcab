#include "shell/AppStart.h"

#include <xcb/xcb.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "alerts/ModalAlert.h"
#include "common/Log.h"
#include "config/AppConfig.h"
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
    std::uint32_t flags = 0;
    if (mask & XCB_MOD_MASK_SHIFT) flags |= modifierFlags::shift;
    if (mask & XCB_MOD_MASK_LOCK) flags |= modifierFlags::capsLock;
    if (mask & XCB_MOD_MASK_CONTROL) flags |= modifierFlags::command;
    if (mask & XCB_MOD_MASK_1) flags |= modifierFlags::option;
    if (mask & XCB_MOD_MASK_4) flags |= modifierFlags::control;
    return flags;
}

std::uint32_t currentModifierFlags() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::uint32_t flags = 0;
    if (!xcb_connection_has_error(connection)) {
        if (const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data) {
            auto* reply =
                xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
            if (reply) flags = modifierFlagsFromXMask(reply->mask);
            std::free(reply);
        }
    }
    xcb_disconnect(connection);
    return flags;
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

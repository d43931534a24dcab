#include "recorderlink/XPCManager.h"

#include "alerts/ModalAlert.h"
#include "analytics/AnalyticsManager.h"
#include "common/Log.h"
#include "communicator/OstrivanProcessCommunicator.h"
#include "config/AppConfig.h"
#include "platform/session/Notifications.h"
#include "recorderlink/RecorderHandler.h"
#include "recorderlink/StatusMenuWarnings.h"

namespace tavrinox {

XPCManager::~XPCManager() {
    std::shared_ptr<RecorderCommunicator> communicator;
    {
        std::lock_guard lock(mutex_);
        if (!connected_) return;
        communicator = std::move(recorderCommunicator_);
    }
    ostrivan::OstrivanProcessCommunicator::terminate();
}

void XPCManager::connect(RecorderLaunchConfiguration configuration, std::function<void()> completion,
                         RecorderLinkHooks hooks, StatusMenuWarnings* statusMenu) {
    ostrivan::OstrivanProcessCommunicator::setupConnection(
        ostrivan::OstrivanProcessCommunicator::CustomServiceNamePrefix{configuration.bundleIdentifier},
        configuration.recordingsPath, nullptr);
    if (!hooks.runModalAlert) hooks.runModalAlert = runModalAlert;
    if (!hooks.tellUser)
        hooks.tellUser = [](const std::string& title, const std::string& text) {
            static platform::DesktopNotifications notifications;
            notifications.notify(0, title, text, {},
                                 [](std::optional<std::uint32_t> id, const std::string& error) {
                                     if (!id)
                                         qCWarning(mnemix::OSLog::lifecycle(),
                                                   "The recorder notice was not shown: %s", error.c_str());
                                 });
        };
    if (!hooks.makeHandler) {
        std::lock_guard lock(mutex_);
        hooks.makeHandler = RecorderHandler::maker(handlerHooks_);
    }
    if (!hooks.setRecorderWarning && statusMenu)
        hooks.setRecorderWarning = [statusMenu](bool show) {
            statusMenu->setWarning(&StatusMenuWarnings::showRecorderWarning, show);
        };
    auto communicator =
        RecorderCommunicator::make(std::move(configuration), std::move(completion), std::move(hooks));
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
        recorderCommunicator_ = std::move(communicator);
    }
    // The reports and the storage limits the settings change reach the
    // recorder from now on.
    AnalyticsManager::setRecorderLink([] { return theXPCManager().recorderCommunicator(); });
    AppConfig::setStoragePrefsLink([](std::optional<std::string> minimum, std::optional<std::string> required,
                                      std::optional<std::string> maximum) {
        if (auto communicator = theXPCManager().recorderCommunicator())
            communicator->setStoragePrefs(std::move(minimum), std::move(required), std::move(maximum));
    });
}

std::shared_ptr<RecorderCommunicator> XPCManager::recorderCommunicator() const {
    std::lock_guard lock(mutex_);
    return recorderCommunicator_;
}

void XPCManager::setHandlerHooks(RecorderHandlerHooks hooks) {
    std::lock_guard lock(mutex_);
    handlerHooks_ = std::move(hooks);
}

XPCManager& theXPCManager() {
    // Never destroyed: the agent stays loaded at quit, as it must, and no
    // teardown runs after the communicator's I/O thread is gone.
    static XPCManager& manager = *std::make_unique<XPCManager>().release();
    return manager;
}

}  // namespace tavrinox

// The recorder link's callbacks: the status menu's warnings, the quit of
// its storage dialogs, the log export, stored readings, broadcasts.
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "cloud/DozaDidIzaduva.h"
#include "common/MainThread.h"
#include "extensions/ExtensionManager.h"
#include "menubar/OverlayStatusManager.h"
#include "offline/MovieOfflineManager.h"
#include "platform/LogFile.h"
#include "recorderlink/XPCManager.h"
#include "search/SearchWindow.h"
#include "shell/AppQuit.h"
#include "start/MenuBarParts.h"
#include "storageutil/CloudStorageUtil.h"

namespace tavrinox::wiring {

void whitelistForTextRecognition(std::uint32_t id) {
    if (auto communicator = tavrinox::theXPCManager().recorderCommunicator())
        communicator->whitelistOCRWindowID(id);
}

void wireRecorderLink(mnemix::MnemixSession* const session, LaunchServices& services,
                      const std::shared_ptr<StatusMenuManager>& statusMenu) {
    tavrinox::RecorderHandlerHooks handlerHooks;
    handlerHooks.statusMenu = statusMenu;
    // The recorder's storage dialogs quit the app through its own quit path.
    handlerHooks.quit = [] { tavrinox::AppQuit().terminateApp(); };
    // The call log export reads the processes' shared log file.
    handlerHooks.readLog = [](const std::string& subsystem,
                              mnemix::Date since) -> std::optional<std::vector<tavrinox::LogEntry>> {
        const auto records = platform::readLogFileRecords(platform::defaultLogFilePath(), subsystem,
                                                          since.timeIntervalSince1970());
        if (!records) return std::nullopt;
        std::vector<tavrinox::LogEntry> entries;
        for (const auto& record : *records)
            entries.push_back({mnemix::Date::fromTimeIntervalSince1970(record.time), record.message});
        return entries;
    };
    // Closed movie writers leave finished chunks: the cloud session's
    // offline manager looks for them now rather than at its next pass.
    handlerHooks.readingStored = [] { tavrinox::SearchPanel::readingsStored(); };
    handlerHooks.rescanOfflineMovies = [] {
        mnemix::runOnMain([] {
            auto* storage = mnemix::cloud::DozaDidIzaduva::active();
            if (storage && storage->movieOfflineManager()) storage->movieOfflineManager()->scan([] {});
        });
    };
    handlerHooks.chatDebugAllowed = [session] { return session->user && session->user->chatDebugAllowed; };
    handlerHooks.showStatus = [](const std::string& text, double seconds) {
        tavrinox::OverlayStatusManager::shared().showStatus(QString::fromStdString(text), {}, seconds);
    };
    addCallHooks(handlerHooks);
    // The recorder's broadcasts go out on the extension bus.
    handlerHooks.publish = [](const std::string& channel, const mnemix::Data& message) {
        tavrinox::extensions::ExtensionManager::shared().publish(channel,
                                                                 std::string(message.begin(), message.end()));
    };
    tavrinox::theXPCManager().setHandlerHooks(std::move(handlerHooks));
    services.statusMenu = statusMenu.get();
}

}  // namespace tavrinox::wiring

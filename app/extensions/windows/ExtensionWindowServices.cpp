#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <cmath>
#include <utility>

#include "ask/ChatWindow.h"
#include "calls/CallDetailsModel.h"
#include "calls/CallExport.h"
#include "calls/CallShare.h"
#include "calls/ExtrasData.h"
#include "common/MainThread.h"
#include "config/AppConfig.h"
#include "dock/DockModeManager.h"
#include "extensions/windows/ExtensionWindowHost.h"
#include "menubar/OverlayStatusManager.h"
#include "platform/UserDefaults.h"
#include "recorderlink/XPCManager.h"
#include "timeline/controller/MnemixModeController.h"

namespace tavrinox::extensions {

ExtensionWindowServices withAppServices(ExtensionWindowServices s) {
    if (!s.timelineWindow) s.timelineWindow = [] { return MnemixModeController::shared().mnemixWindow(); };
    if (!s.callUIExtension)
        s.callUIExtension = []() -> std::optional<std::string> {
            const auto* extension =
                std::get_if<CallDetailsModel::Extension>(&CallDetailsModel::shared().ui());
            if (!extension) return std::nullopt;
            return extension->id;
        };
    if (!s.toggleCallDetails) s.toggleCallDetails = [] { MnemixModeController::shared().toggleVideoCall(); };
    if (!s.dockRetain)
        s.dockRetain = [](std::function<void()> shown) {
            auto& dock = DockModeManager::shared();
            // The manager runs only the latest holder's closure: one still
            // waiting for the switch (a window asked for in the same turn)
            // runs with it instead of being dropped.
            if (auto earlier = std::exchange(dock.onRetainFinished, nullptr))
                shown = [earlier = std::move(earlier), later = std::move(shown)] {
                    earlier();
                    if (later) later();
                };
            dock.retain(std::move(shown));
            dock.activateApp = true;
        };
    if (!s.dockRelease) s.dockRelease = [] { DockModeManager::shared().release(); };
    if (!s.alwaysOnTopWindows)
        s.alwaysOnTopWindows = [] { return AppConfig::shared().alwaysOnTopExtensionWindows(); };
    if (!s.setAlwaysOnTopWindows)
        s.setAlwaysOnTopWindows = [](std::map<std::string, bool> windows) {
            AppConfig::shared().setAlwaysOnTopExtensionWindows(std::move(windows));
        };
    if (!s.savedFrame)
        s.savedFrame = [](const std::string& key) {
            return platform::UserDefaults::standard().stringValue(key);
        };
    if (!s.saveFrame)
        s.saveFrame = [](const std::string& key, const std::string& frame) {
            platform::UserDefaults::standard().set(key, frame);
        };
    if (!s.recordingsFolder) s.recordingsFolder = [] { return AppConfig::shared().recordingsExtrasURL(); };
    if (!s.openExternally) s.openExternally = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!s.gitBranch) s.gitBranch = [] { return AppConfig::gitBranch(); };
    if (!s.currentCall) s.currentCall = [] { return CallDetailsModel::shared().currentCall(); };
    if (!s.callDetailsDate) s.callDetailsDate = [] { return CallDetailsModel::shared().date(); };
    if (!s.currentFrameTime)
        s.currentFrameTime = []() -> std::optional<std::int64_t> {
            auto* timeline = MnemixModeController::existing();
            const auto date = timeline ? timeline->currentFrameDate() : std::nullopt;
            if (!date) return std::nullopt;
            return std::llround(date->timeIntervalSince1970() * 600.0);
        };
    if (!s.transcript)
        s.transcript = [](std::int64_t callId) {
            return mnemix::ExtrasData::shared().getTranscription(callId);
        };
    if (!s.showNativeCallUI)
        s.showNativeCallUI = [] {
            auto& calls = CallDetailsModel::shared();
            calls.setUi(CallDetailsModel::Native{});
            mnemix::runOnMain([] { CallDetailsModel::shared().showCallDetails(); });
        };
    if (!s.openAsk) s.openAsk = [] { openAIChat(true); };
    if (!s.showStatus)
        s.showStatus = [](const QString& text, double seconds) {
            OverlayStatusManager::shared().showStatus(text, {}, seconds);
        };
    if (!s.chooseExportFolder) s.chooseExportFolder = chooseCallExportFolder;
    if (!s.shareCall)
        s.shareCall = [](const mnemix::Call& call, CallShareDone done) {
            askAndShareCall(nullptr, call, std::move(done));
        };
    if (!s.openFolder)
        s.openFolder = [](const std::filesystem::path& folder) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
        };
    if (!s.confirmRemove)
        s.confirmRemove = [](QWidget* parent) {
            QMessageBox box(
                QMessageBox::Warning, QString(),
                QStringLiteral("Are you sure you want to remove this call? You can't undo this action."),
                QMessageBox::NoButton, parent);
            QPushButton* remove = box.addButton(QStringLiteral("Remove"), QMessageBox::AcceptRole);
            box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
            box.exec();
            return box.clickedButton() == remove;
        };
    if (!s.deleteCall)
        s.deleteCall = [](const mnemix::Call& call) {
            auto communicator = theXPCManager().recorderCommunicator();
            if (!communicator) return false;
            communicator->deleteCall(nlohmann::json(call), [call](bool ok, const RequestError&) {
                mnemix::runOnMain(
                    [ok, call] { CallDetailsModel::shared().reloadCallDetailsAfterDelete(ok, call); });
            });
            return true;
        };
    return s;
}

}  // namespace tavrinox::extensions

// The menu-bar item: its actions, the developer ones, the one pause toggle
// and the new-build listener it starts.
#include <QTimer>
#include <QUuid>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alerts/AppNames.h"
#include "alerts/ModalAlert.h"
#include "ask/ChatWindow.h"
#include "cloud/views/StorageSessionDebugView.h"
#include "common/Log.h"
#include "extensions/ExtensionManager.h"
#include "extensions/StatusMenuExtensions.h"
#include "framekit/RequestMonitor.h"
#include "framekit/StandalonePlayer.h"
#include "framekit/views/DebugPlayerView.h"
#include "frames/SharedFrameReader.h"
#include "menubar/DebugWindows.h"
#include "menubar/LogViewController.h"
#include "menubar/RendezvousTest.h"
#include "menubar/SoftwareUpdate.h"
#include "onboarding/OnboardingController.h"
#include "platform/sound/SystemSound.h"
#include "recorder/views/ThreadsViewWindow.h"
#include "recorderlink/XPCManager.h"
#include "recordings/RecordingsViewController.h"
#include "settings/SettingsController.h"
#include "shell/AppQuit.h"
#include "shell/AppStart.h"
#include "start/MenuBarParts.h"
#include "storage/StorageStatsManager.h"
#include "timeline/details/SideMenu.h"
#include "tour/TourGuide.h"

namespace tavrinox::wiring {

// The extensions' entries, quit, the account, updates.
void wireAccountMenuActions(mnemix::MnemixSession* const session, const std::function<void()>& userQuit,
                            StatusMenuServices& menuServices) {
    menuServices.menuExtensions = [] {
        return tavrinox::extensions::statusMenuExtensions(tavrinox::extensions::ExtensionManager::shared());
    };
    menuServices.runExtensionFunction = [](const tavrinox::ExtensionFunction& function) {
        tavrinox::extensions::ExtensionManager::shared().publishEvent(function.extensionId, function.event);
    };
    menuServices.actions["closeApplication:"] = userQuit;
    menuServices.currentModifierFlags = tavrinox::currentModifierFlags;
    tavrinox::appSideMenuServices().quitApp = [] { tavrinox::userQuit(); };
    tavrinox::appSideMenuServices().openSettings = [] { tavrinox::SettingsController::shared().show(); };
    menuServices.signedIn = [session] { return session->started(); };
    menuServices.canLogOut = [session] { return session->backend().account->canSignOut(); };
    menuServices.accountProblem = [session] { return session->backend().account->signInProblem(); };
    menuServices.actions["logOut:"] = [session] {
        if (!session->user) return;
        session->user->signOut().then(mnemix::executors::main, {}, [](std::exception_ptr error) {
            tavrinox::showAlert("Logout failed: " + mnemix::backend::errorText(error), {"OK"});
        });
    };
    menuServices.actions["checkForUpdates:"] = [] { tavrinox::checkForUpdates(); };
    menuServices.showCloudStorageSettings = [] {
        tavrinox::SettingsController::shared().show(tavrinox::SettingsGroup::ID::pro);
    };
}

// The windows and switches.
void wireWindowMenuActions(AppConfig& config, mnemix::WindowGroups& windowGroups,
                           FloatingButtonSchedule& schedule, DailyOverview& overview,
                           const std::weak_ptr<StatusMenuManager>& pauseOwner,
                           const std::function<void()>& toggleTimeline,
                           const std::function<SearchWindowServices()>& searchServices,
                           StatusMenuServices& menuServices) {
    menuServices.actions["toggleTNHidden:"] = [&schedule] { schedule.toggleTNHidden(); };
    menuServices.actions["showLogViewer:"] = [] { tavrinox::LogViewController::showLogViewerWindow(); };
    menuServices.actions["showPlayer:"] = toggleTimeline;
    menuServices.actions["showOverview:"] = [&overview] { overview.showToday(); };
    menuServices.actions["toggleFullScreen:"] = [&config] { config.setOpenInWindow(!config.openInWindow()); };
    menuServices.actions["toggleDemos"] = [&config] {
        config.setDisableOnboardingDemos(!config.disableOnboardingDemos());
    };
    menuServices.actions["togglePerformanceMonitor"] = [&config] {
        config.setPerformanceMonitorVisible(!config.performanceMonitorVisible());
    };
    menuServices.actions["toggleUpdatePrompt"] = [&config] {
        config.setPromptUpdateAfterCrash(!config.promptUpdateAfterCrash());
    };
    menuServices.actions["toggleOCRUtil"] = [] {
        auto communicator = tavrinox::theXPCManager().recorderCommunicator();
        if (auto proxy = communicator ? communicator->service() : nullptr) proxy->toggleOCRUtility();
    };
    menuServices.actions["showRecorderInfo"] = [] {
        auto communicator = tavrinox::theXPCManager().recorderCommunicator();
        if (auto proxy = communicator ? communicator->service() : nullptr) proxy->showDebugPreview();
    };
    menuServices.actions["toggleHotkeys"] = [&config] { config.setDisableHotkeys(!config.disableHotkeys()); };
    menuServices.actions["openSearch"] = [searchServices] {
        tavrinox::SearchPanel::showSearchWindow(true, false, searchServices());
    };
    menuServices.actions["openDebugPlayerNew:"] = [] {
        tavrinox::runRendezvousTest();
        tavrinox::RecordingsViewController::showRecordingsWindow();
    };
    menuServices.actions["openAIChat"] = [] { tavrinox::openAIChat(true); };
    menuServices.actions["startTour:"] = [] { tavrinox::TourGuide::shared().showCurrentStep(); };
    menuServices.actions["openStorageSessionDebug"] = [] { tavrinox::DozaDidIzaduvaTestView::showWindow(); };
    // The app's own addresses open their windows in this process.
    for (const auto& [action, address] : std::vector<std::pair<std::string, QString>>{
             {"openExtensions", "pilvar://extensions"},
             {"openTranscriptionModels", "pilvar://transcriptionModels"},
             {"openDB", "pilvar://edgedb"},
             {"openChatDebug", "pilvar://debugChat"}})
        menuServices.actions[action] = [&windowGroups, address = address] { windowGroups.openURL(address); };
    menuServices.actions["showSettings"] = [] { tavrinox::SettingsController::shared().show(); };
    menuServices.actions["showPermissionsView:"] = [] {
        tavrinox::SettingsController::shared().show(tavrinox::SettingsGroup::ID::permissionsExtensions);
    };
    menuServices.actions["showBrowserExtensionsView:"] = [&pauseOwner] {
        const auto menu = pauseOwner.lock();
        tavrinox::showBrowserExtensionsView(menu && menu->showExtensionsWarning);
    };
}

void wireDeveloperMenuActions(UserNotifications& notifications, StatusMenuServices& menuServices) {
    menuServices.actions["newRecordingGrabFrame:"] = [] {
        if (auto communicator = tavrinox::theXPCManager().recorderCommunicator())
            communicator->grabFrame([](auto&&...) {});
    };
    menuServices.actions["updateFramesFromRecoder:"] = [] {
        tavrinox::sharedFrameReader().updateFromRecorder(true, true, [] {
            std::printf("updated frames from recorder\n");
            std::fflush(stdout);
        });
    };
    menuServices.actions["openFramePlayer:"] = [] {
        tavrinox::openFramePlayerWindow(tavrinox::sharedFrameReader());
    };
    menuServices.actions["openRequestHistory:"] = [] {
        // Made at the first use and kept: the window starts and stops it.
        static auto* monitor = new mnemix::RequestMonitor(tavrinox::sharedFrameReader());
        mnemix::openRequestHistory(*monitor);
    };
    // The recorder's debug window, made in this process over its own models.
    menuServices.actions["showUIInfo"] = [] { mnemix::makeThreadsViewWindow(); };
    menuServices.actions["forceCrash"] = [] {
        auto communicator = tavrinox::theXPCManager().recorderCommunicator();
        if (auto proxy = communicator ? communicator->service() : nullptr) proxy->crash();
        qCInfo(mnemix::OSLog::lifecycle(), "force crash");
        // A crash test: the crash marker and the log's last line tell the
        // next start about it. The request leaves on the link's thread
        // first.
        QTimer::singleShot(1000, [] { std::abort(); });
    };
    menuServices.actions["sendTestUpdateNotification"] = [&notifications] {
        // A notification server on the session bus is the permission.
        if (!platform::DesktopNotifications::isServerPresent()) {
            qCWarning(mnemix::OSLog::lifecycle(), "Warning: notifications not authorized");
            return;
        }
        tavrinox::UserNotificationContent content;
        content.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        content.categoryIdentifier = tavrinox::notificationIds::updateCategoryId;
        content.title = "[TEST] New update available";
        content.body = "Click install to update Pilvar";
        notifications.add(content, [](std::optional<std::uint32_t>, const std::string& error) {
            if (!error.empty())
                qCWarning(mnemix::OSLog::lifecycle(), "Error delivering test notification: %s",
                          error.c_str());
        });
    };
}

void makeStatusMenu(const std::function<void(bool on)>& setAudioCapture, StatusMenuServices& menuServices,
                    std::shared_ptr<StatusMenuManager>& statusMenu,
                    std::weak_ptr<StatusMenuManager>& pauseOwner,
                    std::weak_ptr<StatusMenuManager>& hintTarget) {
    menuServices.setAudioCapture = setAudioCapture;
    menuServices.storageStats = [] { return &tavrinox::StorageStatsManager::shared(); };
    statusMenu = std::make_shared<tavrinox::StatusMenuManager>(std::move(menuServices));
    pauseOwner = statusMenu;
    hintTarget = statusMenu;
}

void wireStatusItem(LaunchServices& services, HotKeyTargets& timelineKeys, UserNotifications& notifications,
                    const std::shared_ptr<StatusMenuManager>& statusMenu,
                    std::unique_ptr<mnemix::Notifications>& newBuilds) {
    services.setUpStatusItem = [statusMenu, &newBuilds, &notifications] {
        statusMenu->setUp();
        if (newBuilds) return;
        mnemix::Notifications::Environment environment;
        environment.center = &notifications;
        newBuilds =
            std::make_unique<mnemix::Notifications>(tavrinox::AppConfig::gitBranch(), std::move(environment));
    };
    services.playPauseSound = [] { platform::playSystemSound("pause2"); };
    timelineKeys.togglePauseRecording = [statusMenu] { statusMenu->togglePauseRecording(); };
}

}  // namespace tavrinox::wiring

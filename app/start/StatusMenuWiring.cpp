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
namespace {

// The extensions' entries, quit, the account, updates.
void addAccountMenuActions(tavrinox::StatusMenuServices& menuServices, MenuBarParts& parts) {
    auto* const session = parts.session;
    const auto& userQuit = parts.userQuit;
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
void addWindowMenuActions(tavrinox::StatusMenuServices& menuServices, MenuBarParts& parts) {
    auto& config = parts.config;
    auto& windowGroups = *parts.windowGroups;
    auto& schedule = *parts.schedule;
    auto& overview = *parts.overview;
    auto& pauseOwner = parts.pauseOwner;
    const auto& toggleTimeline = parts.toggleTimeline;
    const auto& searchServices = parts.searchServices;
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

}  // namespace

void wireStatusMenuActions(MenuBarParts& parts) {
    addAccountMenuActions(parts.menuServices, parts);
    addWindowMenuActions(parts.menuServices, parts);
}

void wireDeveloperMenuActions(MenuBarParts& parts) {
    auto& menuServices = parts.menuServices;
    auto& notifications = *parts.notifications;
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

void makeStatusMenu(MenuBarParts& parts) {
    auto& menuServices = parts.menuServices;
    menuServices.setAudioCapture = parts.setAudioCapture;
    menuServices.storageStats = [] { return &tavrinox::StorageStatsManager::shared(); };
    parts.statusMenu = std::make_shared<tavrinox::StatusMenuManager>(std::move(menuServices));
    parts.pauseOwner = parts.statusMenu;
    parts.hintTarget = parts.statusMenu;
}

void wireStatusItem(MenuBarParts& parts) {
    tavrinox::LaunchServices& services = parts.services;
    auto& hotKeys = *parts.hotKeys;
    auto& notifications = *parts.notifications;
    auto& newBuilds = parts.newBuilds;
    const auto& statusMenu = parts.statusMenu;
    services.setUpStatusItem = [statusMenu, &newBuilds, &notifications] {
        statusMenu->setUp();
        if (newBuilds) return;
        mnemix::Notifications::Environment environment;
        environment.center = &notifications;
        newBuilds =
            std::make_unique<mnemix::Notifications>(tavrinox::AppConfig::gitBranch(), std::move(environment));
    };
    services.playPauseSound = [] { platform::playSystemSound("pause2"); };
    hotKeys.targets().togglePauseRecording = [statusMenu] { statusMenu->togglePauseRecording(); };
}

}  // namespace tavrinox::wiring

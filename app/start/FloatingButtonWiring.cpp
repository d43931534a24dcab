// The floating button, made late in the launch, its menu, the daily
// overview at it and the schedule that times both from stored dates; the
// status messages at it or on the timeline.
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "analytics/AnalyticsManager.h"
#include "ask/ChatWindow.h"
#include "calls/CallDetailsModel.h"
#include "calls/views/LiveTranscriptionController.h"
#include "extensions/ExtensionManager.h"
#include "menubar/OverlayStatusManager.h"
#include "menubar/SoftwareUpdate.h"
#include "monitor/ActivityQueries.h"
#include "monitor/SystemMonitor.h"
#include "overview/UnsplashClient.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/RecorderStatus.h"
#include "recorderlink/XPCManager.h"
#include "reminders/RemindersController.h"
#include "settings/SettingsController.h"
#include "start/MenuBarParts.h"
#include "storage/StorageStatsManager.h"
#include "tags/browser/window/TagBrowserController.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/launcher/MnemixModeLauncher.h"
#include "tour/TourGuide.h"

namespace tavrinox::wiring {
namespace {

// What the floating button reaches: the switcher, the timeline, the live
// transcript, the overview's popup, the tour.
tavrinox::OverlayServices floatingButtonServices(const FloatingButtonParts& parts) {
    auto& overlay = parts.overlay;
    auto& overview = parts.overview;
    auto& schedule = parts.schedule;
    auto& taskSwitcher = parts.taskSwitcher;
    const auto& timelineVisible = parts.timelineShown;
    tavrinox::OverlayServices overlayServices;
    // A click opens the switcher, or moves its selection while it is up.
    overlayServices.toggleTaskSwitcher = [&taskSwitcher] { taskSwitcher.toggleTaskSwitcher(false); };
    overlayServices.whitelistWindow = whitelistForTextRecognition;
    overlayServices.timelineVisible = timelineVisible;
    overlayServices.launchTimeline = [] {
        tavrinox::MnemixModeLauncher::shared().open(tavrinox::MnemixMode::regular());
    };
    overlayServices.quitTimeline = [] { tavrinox::MnemixModeLauncher::shared().close(); };
    overlayServices.isAudioRecording = [] { return tavrinox::RecorderStatus::shared().isAudioRecording(); };
    overlayServices.showLiveTranscription = [&overlay] {
        tavrinox::showLiveTranscription(tavrinox::CallDetailsModel::shared(),
                                        tavrinox::LiveTranscriptionController::shared(),
                                        [&overlay]() -> std::optional<QRect> {
                                            if (!overlay) return std::nullopt;
                                            return overlay->popoverAnchor();
                                        });
    };
    overlayServices.closeLiveTranscription = [] {
        if (auto* live = tavrinox::LiveTranscriptionController::existing()) live->close();
    };
    overlayServices.closeDailyOverviewPopup = [&overview] { overview.closePopup(); };
    overlayServices.buttonWasHidden = [&schedule] { schedule.floatingButtonWasHidden(); };
    overlayServices.tourRunning = [] { return tavrinox::TourGuide::shared().isRunning(); };
    overlayServices.tourWatchesButton = [] {
        return tavrinox::TourGuide::shared().isOverlayButtonStepActive();
    };
    overlayServices.statusPopupVisible = [] {
        auto* popup = tavrinox::OverlayStatusManager::shared().statusPopup();
        return popup && popup->isVisible();
    };
    return overlayServices;
}

// The floating menu's switches and actions.
void addFloatingMenuActions(tavrinox::OverlayServices& overlayServices, const FloatingButtonParts& parts) {
    const auto& togglePause = parts.togglePause;
    const auto& setAudioCapture = parts.setAudioCapture;
    const auto& toggleTimeline = parts.toggleTimeline;
    const auto& showIntro = parts.showIntro;
    const auto& userQuit = parts.userQuit;
    auto& menu = overlayServices.menu;
    menu.togglePausePlayRecording = togglePause;
    menu.setAudioCapture = setAudioCapture;
    menu.isAudioRecording = overlayServices.isAudioRecording;
    menu.actions[tavrinox::MetaMenuKind::mnemix] = toggleTimeline;
    menu.actions[tavrinox::MetaMenuKind::chat] = [] { tavrinox::openAIChat(true); };
    menu.actions[tavrinox::MetaMenuKind::reminder] = [] {
        tavrinox::RemindersController::shared().showReminders(true);
    };
    menu.actions[tavrinox::MetaMenuKind::tags] = [] { tavrinox::TagBrowserController::show(); };
    menu.actions[tavrinox::MetaMenuKind::screenshots] = [] { tavrinox::TagBrowserController::show(); };
    menu.actions[tavrinox::MetaMenuKind::intro] = [showIntro] { showIntro(false); };
    menu.actions[tavrinox::MetaMenuKind::tutorial] = [] { tavrinox::TourGuide::shared().showCurrentStep(); };
    menu.actions[tavrinox::MetaMenuKind::update] = [] { tavrinox::checkForUpdates(); };
    menu.actions[tavrinox::MetaMenuKind::quit] = userQuit;
    menu.actions[tavrinox::MetaMenuKind::settings] = [] { tavrinox::SettingsController::shared().show(); };
    menu.openStorageSettings = [] {
        tavrinox::SettingsController::shared().show(tavrinox::SettingsGroup::ID::storage);
    };
}

// The floating menu's figures and lists.
void addFloatingMenuFigures(tavrinox::OverlayServices& overlayServices) {
    auto& menu = overlayServices.menu;
    // The data folder as measured, as the settings show it; the open
    // menu follows the measurement it starts.
    menu.dataFolderSize = []() -> std::optional<std::int64_t> {
        auto& stats = tavrinox::StorageStatsManager::shared();
        const std::uint64_t size = stats.dataFolderSize();
        if (!stats.dataFolderLastUpdated() && size == 0) return std::nullopt;
        return static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
    };
    menu.updateDataFolderSize = [] { tavrinox::StorageStatsManager::shared().updateDataFolderSize(); };
    // The recorder's CPU seconds per hour, as its statistics last said.
    menu.cpuPercent = []() -> std::optional<std::int64_t> {
        const auto link = tavrinox::theXPCManager().recorderCommunicator();
        const auto statistics = link ? link->statistics() : std::nullopt;
        if (!statistics || !statistics->cpuPerHour) return std::nullopt;
        return tavrinox::AnalyticsManager::cpuPercent(*statistics->cpuPerHour);
    };
    menu.onDataFolderChanged = [](QObject* context, std::function<void()> changed) {
        return QObject::connect(&tavrinox::StorageStatsManager::shared(),
                                &tavrinox::StorageStatsManager::changed, context, std::move(changed));
    };
    menu.taggedMoments = [] {
        std::vector<tavrinox::ReminderMoment> moments;
        auto pool = mnemix::SystemMonitor::shared().db();
        if (!pool) return moments;
        try {
            for (const auto& moment : mnemix::ActivityQueries(pool).getTaggedMoments())
                moments.push_back(tavrinox::reminderMoment(moment.type, moment.data));
        } catch (const std::exception& error) {
            qWarning("reminder count: %s", error.what());
        }
        return moments;
    };
    menu.standaloneFunctions = [] {
        return tavrinox::extensions::ExtensionManager::shared().functionEntries(
            tavrinox::extensions::Extension::Capability::standalone);
    };
    menu.runFunction = [](const tavrinox::ExtensionFunction& function) {
        tavrinox::extensions::ExtensionManager::shared().publishEvent(function.extensionId, function.event);
    };
    menu.openActivityMonitor = [] {
        for (const char* name : {"gnome-system-monitor", "plasma-systemmonitor", "mate-system-monitor",
                                 "xfce4-taskmanager", "lxtask"})
            if (!QStandardPaths::findExecutable(name).isEmpty()) {
                QProcess::startDetached(QString::fromLatin1(name), {});
                return;
            }
    };
}

void makeFloatingButton(const FloatingButtonParts& parts) {
    auto& overlay = parts.overlay;
    auto overlayServices = floatingButtonServices(parts);
    addFloatingMenuActions(overlayServices, parts);
    addFloatingMenuFigures(overlayServices);
    overlay = tavrinox::OverlayViewController::create(std::move(overlayServices));
    auto* controller = overlay.get();
    QObject::connect(&tavrinox::RecorderStatus::shared(), &tavrinox::RecorderStatus::isAudioRecordingChanged,
                     controller, [controller](bool on) { controller->audioRecordingChanged(on); });
    auto& timeline = tavrinox::MnemixModeController::shared();
    QObject::connect(&timeline, &tavrinox::MnemixModeController::mnemixModeDidLaunch, controller,
                     [controller, &timeline] {
                         controller->timelineDidLaunch(timeline.mnemixWindow() &&
                                                       timeline.mnemixWindow()->isActiveWindow());
                     });
    QObject::connect(&timeline, &tavrinox::MnemixModeController::mnemixModeDidQuit, controller,
                     [controller] { controller->timelineDidQuit(); });
    parts.schedule.floatingButtonCreated();
}

}  // namespace

void wireOverview(LaunchServices& services, const std::unique_ptr<OverlayViewController>& overlay,
                  std::optional<DailyOverview>& dailyOverview,
                  std::optional<FloatingButtonSchedule>& timers) {
    // The daily overview at the floating button; its photo comes from the
    // photo service when one is configured, else the window is plain.
    tavrinox::DailyOverviewServices overviewServices;
    overviewServices.floatingButton = [&overlay] { return overlay.get(); };
    if (const auto photos = tavrinox::UnsplashClient::configured(platform::UserDefaults::standard()))
        overviewServices.photoClient =
            std::make_shared<tavrinox::UnsplashClient>(photos->first, photos->second);
    // The credit's links go to the service's web pages (https only).
    if (const auto web = platform::UserDefaults::standard().stringValue("photoServiceWebAddress"))
        overviewServices.photoWebHost = QUrl(QString::fromStdString(*web));
    auto& overview = dailyOverview.emplace(std::move(overviewServices));
    tavrinox::FloatingButtonScheduleServices scheduleServices;
    scheduleServices.showDailyOverview = [&overview] { overview.showToday(); };
    scheduleServices.showFloatingButton = [&overlay] {
        if (!overlay) return false;
        overlay->showAtReshowPlace();
        return true;
    };
    scheduleServices.setFloatingButtonHidden = [&overlay](bool hidden) {
        if (!overlay) return false;
        overlay->setContentHidden(hidden);
        return true;
    };
    auto& schedule = timers.emplace(std::move(scheduleServices));
    services.restoreTimers = [&schedule] {
        schedule.restoreTNButtonTimer();
        schedule.restoreDailyOverviewTimer();
    };
}

void wireFloatingButton(LaunchServices& services, FloatingButtonParts parts) {
    auto& overlay = parts.overlay;
    const auto& timelineVisible = parts.timelineShown;
    parts.toggleTimeline = [timelineVisible] {
        if (timelineVisible())
            tavrinox::MnemixModeLauncher::shared().close();
        else
            tavrinox::MnemixModeLauncher::shared().open(tavrinox::MnemixMode::regular());
    };
    services.makeFloatingButton = [parts] { makeFloatingButton(parts); };
    services.toggleHighlightRing = [&overlay] {
        if (overlay) overlay->mnemixButton()->toggleHighlightRing();
    };
}

void wireStatusMessages(const std::unique_ptr<OverlayViewController>& overlay) {
    // Status messages sit on the timeline while it is on screen.
    tavrinox::OverlayStatusServices statusServices;
    statusServices.floatingButtonView = [&overlay]() -> QWidget* {
        if (!overlay || !overlay->overlayWindow() || !overlay->overlayWindow()->isVisible() ||
            overlay->view()->isHidden())
            return nullptr;
        return overlay->mnemixButton();
    };
    statusServices.timelineView = []() -> QWidget* {
        auto* controller = tavrinox::MnemixModeController::existing();
        return controller && controller->isViewLoaded() ? controller->view() : nullptr;
    };
    tavrinox::OverlayStatusManager::shared().setServices(std::move(statusServices));
}

}  // namespace tavrinox::wiring

// The timeline: its window, made once after the recorder is up, the keys
// that open and close it, and the rooms below it that reach it.
#include <functional>
#include <optional>
#include <utility>

#include "analytics/Analytics.h"
#include "dock/DockModeManager.h"
#include "search/SearchWindow.h"
#include "shell/AppQuit.h"
#include "shell/AppStart.h"
#include "start/MenuBarParts.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/controller/TimelineCallDetails.h"
#include "timeline/launcher/MnemixModeLauncher.h"

namespace tavrinox::wiring {

void wireTimeline(AppConfig& config, mnemix::MnemixSession* const session, LaunchServices& services,
                  HotKeyTargets& timelineKeys, std::optional<OwnWindowBlocker>& blocker,
                  std::function<bool()>& timelineShown, std::function<void()>& userQuit) {
    // Every window of the app is named to the recorder before it first
    // shows; those shown before the recorder runs once it does.
    auto& windowBlocker = blocker.emplace();
    services.blockEarlierWindows = [&windowBlocker] { windowBlocker.sendPending(); };
    // The timeline window is made once, hidden, after the recorder is up;
    // the launch names it to the recorder before anything shows it.
    timelineShown = [] {
        auto* controller = tavrinox::MnemixModeController::existing();
        return controller && controller->mnemixWindow() && controller->mnemixWindow()->isVisible();
    };
    services.timelineWindowID = [&config, &windowBlocker, session]() -> std::optional<std::uint32_t> {
        windowBlocker.sendPending();
        auto& timeline = tavrinox::MnemixModeController::shared();
        static bool tracked = false;
        if (!std::exchange(tracked, true)) {
            QObject::connect(&timeline, &tavrinox::MnemixModeController::mnemixModeDidLaunch, &timeline,
                             [session] {
                                 tavrinox::trackAnalyticsEvent(mnemix::LogEvent::didEnterMnemixMode);
                                 if (session->user) session->user->markLastMnemix();
                             });
            QObject::connect(&timeline, &tavrinox::MnemixModeController::mnemixModeDidQuit, &timeline,
                             [] { tavrinox::trackAnalyticsEvent(mnemix::LogEvent::didExitMnemixMode); });
        }
        return tavrinox::makeTimelineWindow(timeline, config);
    };
    const auto& timelineVisible = timelineShown;
    services.timelineVisible = timelineVisible;
    // A quit the user asks for from a menu confirms while capture runs for
    // an onboarded, signed-in user; a signal (the session ending) and the
    // dialogs that end the app quit without asking.
    userQuit = [] { tavrinox::userQuit(); };
    tavrinox::DockModeManager::shared().setFullscreenTimelineCheck([timelineVisible] {
        return timelineVisible() && tavrinox::MnemixModeController::existing()->isFullscreen();
    });
    timelineKeys.isTimelineVisible = timelineVisible;
    // The keys open and close it through the launcher, which reads the
    // presentation the user chose last itself.
    timelineKeys.quitTimeline = [] { tavrinox::MnemixModeLauncher::shared().close(); };
    timelineKeys.launchTimeline = [](bool) {
        tavrinox::MnemixModeLauncher::shared().open(tavrinox::MnemixMode::regular());
    };
    timelineKeys.launchInstant = [](mnemix::sql::Database& db) {
        tavrinox::MnemixModeLauncher::shared().openForActiveWindow(db);
    };
}

void connectLowerRoomsToTimeline() {
    // The search and the calls sit below the timeline: they reach it through
    // what is handed in here.
    tavrinox::appSearchWindowServices().openTimelineAt = [](mnemix::Date date,
                                                            std::function<void()> onLaunch) {
        tavrinox::MnemixModeLauncher::shared().open(tavrinox::MnemixMode::regular(date), std::move(onLaunch));
    };
    tavrinox::connectCallsToSharedTimeline();
}

}  // namespace tavrinox::wiring

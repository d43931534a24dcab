// The task switcher: ask, search or view, by the switch key or the
// floating button.
#include <QRect>
#include <optional>
#include <string>

#include "alerts/ModalAlert.h"
#include "onboarding/OnboardingController.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsController.h"
#include "shell/AppStart.h"
#include "start/MenuBarParts.h"
#include "taskswitcher/SupportMailer.h"
#include "tour/TourGuide.h"

namespace tavrinox::wiring {

void wireTaskSwitcherServices(AppConfig& config, mnemix::MnemixSession* const session,
                              const HotKeyTargets& timelineKeys, const std::function<bool()>& timelineVisible,
                              TaskSwitcherServices& switcherServices) {
    switcherServices.isChatVisible = timelineKeys.isChatVisible;
    switcherServices.closeChat = timelineKeys.closeChat;
    switcherServices.openAIChat = timelineKeys.openAIChat;
    switcherServices.isSearchVisible = [] {
        auto* panel = tavrinox::SearchPanel::existing();
        return panel && panel->isVisible();
    };
    switcherServices.orderOutSearch = timelineKeys.orderOutSearchPanel;
    switcherServices.showSearchWindow = timelineKeys.showSearchWindow;
    switcherServices.isTimelineVisible = timelineVisible;
    switcherServices.quitTimeline = timelineKeys.quitTimeline;
    // The launcher reads the presentation itself.
    switcherServices.launchTimeline = timelineKeys.launchTimeline;
    switcherServices.isOnboardingStarted = [&config] { return config.isOnboardingStarted(); };
    // While the onboarding window shows, the switch key is its main action.
    switcherServices.onboardingVisible = [] {
        auto* onboarding = tavrinox::OnboardingController::current();
        return onboarding && onboarding->isVisible();
    };
    switcherServices.onboardingPress = [] {
        if (auto* onboarding = tavrinox::OnboardingController::current()) onboarding->startActionClicked();
    };
    switcherServices.sticky = [&config] { return config.stickyTaskSwitcher(); };
    switcherServices.openInWindow = [&config] { return config.openInWindow(); };
    switcherServices.composeSupportRequest = [&config, session] {
        tavrinox::SupportMailer mailer;
        mailer.supportEmail = config.supportEmail();
        mailer.settingsFile = QString::fromStdString(platform::UserDefaults::standard().filePath().string());
        mailer.tellNoAddress = [](const QString& how) { tavrinox::showAlert(how.toStdString(), {"OK"}); };
        mailer.userId = [session]() -> std::optional<std::string> {
            if (!session->user) return std::nullopt;
            return session->user->uid;
        };
        mailer.buildDescription = [] { return tavrinox::buildDescription(); };
        mailer.composeSupportRequest();
    };
}

void makeTaskSwitcher(HotKeyTargets& timelineKeys, const std::unique_ptr<OverlayViewController>& overlay,
                      const std::function<bool()>& togglePause,
                      const std::function<void(bool on)>& setAudioCapture,
                      TaskSwitcherServices& switcherServices, std::optional<TaskSwitcher>& taskSwitcher) {
    switcherServices.showSettings = [](std::optional<tavrinox::SettingsGroup::ID> group) {
        tavrinox::SettingsController::shared().show(group);
    };
    switcherServices.togglePausePlayRecording = [togglePause] { togglePause(); };
    switcherServices.setAudioCapture = setAudioCapture;
    switcherServices.floatingButtonFrame = [&overlay]() -> std::optional<QRect> {
        auto* button = overlay ? overlay->mnemixButton() : nullptr;
        if (!button || !button->isVisible()) return std::nullopt;
        return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    };
    switcherServices.tourHasSteps = [] { return tavrinox::TourGuide::shared().isRunning(); };
    timelineKeys.tourHasSteps = switcherServices.tourHasSteps;
    taskSwitcher.emplace(std::move(switcherServices));
}

}  // namespace tavrinox::wiring

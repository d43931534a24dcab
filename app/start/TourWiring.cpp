// The product tour, which drives the real switcher, Ask, search and
// timeline, and the first-run window.
#include <QAbstractButton>
#include <QRect>
#include <QTextCursor>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ask/ChatWindow.h"
#include "onboarding/OnboardingController.h"
#include "search/SearchWindow.h"
#include "shell/AppQuit.h"
#include "start/MenuBarParts.h"
#include "timeline/controller/MnemixModeController.h"
#include "tour/TourGuide.h"
#include "tour/TourSteps.h"

namespace tavrinox::wiring {
namespace {

// The switcher's and Ask's steps.
void addSwitcherAndAskTargets(tavrinox::TourTargets& targets, AppConfig& config, TaskSwitcher& taskSwitcher) {
    targets.switcherPanel = [&taskSwitcher] { return taskSwitcher.panel(); };
    targets.showTaskSwitcher = [&taskSwitcher](bool disabled) { taskSwitcher.showTaskSwitcher(disabled); };
    targets.closeTaskSwitcher = [&taskSwitcher] { taskSwitcher.closeTaskSwitcher(); };
    targets.keepSwitcherHintsClear = [&taskSwitcher](std::optional<QRect> callout, bool taskHint) {
        taskSwitcher.keepHintsClear(callout, taskHint);
    };
    targets.setActiveTask = [&taskSwitcher](int task) {
        taskSwitcher.setActiveTask(static_cast<tavrinox::SwitcherTask>(task));
    };
    targets.openAIChat = [](bool activate) { tavrinox::openAIChat(activate); };
    targets.chatWindow = []() -> QWidget* { return tavrinox::chatWindow(); };
    targets.typeIntoChat = [](const QString& text) {
        auto* window = tavrinox::chatWindow();
        auto* input = window ? window->findChild<tavrinox::ChatInputField*>("inputField") : nullptr;
        if (!input) return;
        QTextCursor cursor(input->document());
        cursor.setPosition(0);
        cursor.insertText(text);
    };
    targets.takeBackFromChat = [](const QString& text) {
        auto* window = tavrinox::chatWindow();
        auto* input = window ? window->findChild<tavrinox::ChatInputField*>("inputField") : nullptr;
        if (input && input->toPlainText() == text) input->clear();
    };
    targets.whitelistWindow = whitelistForTextRecognition;
    targets.switchShortcut = [&config] { return config.switchShortcut(); };
}

// The search's and the timeline's steps.
void addSearchAndTimelineTargets(tavrinox::TourTargets& targets, AppConfig& config,
                                 const HotKeyTargets& timelineKeys) {
    targets.showSearchWindow = timelineKeys.showSearchWindow;
    targets.searchPanel = []() -> QWidget* { return tavrinox::SearchPanel::existing(); };
    targets.runSearch = [](const std::string& text) {
        auto& model = tavrinox::SearchModel::shared();
        model.setSearchStr(text);
        model.search();
    };
    targets.timelineWindow = []() -> QWidget* {
        auto* controller = tavrinox::MnemixModeController::existing();
        return controller ? controller->mnemixWindow() : nullptr;
    };
    targets.timelineView = []() -> QWidget* {
        auto* controller = tavrinox::MnemixModeController::existing();
        return controller && controller->isViewLoaded() ? controller->view() : nullptr;
    };
    targets.launchTimeline = [](bool inWindow) {
        auto& timeline = tavrinox::MnemixModeController::shared();
        timeline.launch(inWindow, tavrinox::MnemixMode::regular(), false);
        // Opened without the keyboard, the launch loads nothing: the
        // tour shows the newest frames the recorder holds, as Return does.
        timeline.reloadFrames();
    };
    targets.quitTimeline = [] {
        if (auto* controller = tavrinox::MnemixModeController::existing()) controller->quit();
    };
    targets.toggleFullscreen = [] {
        if (auto* controller = tavrinox::MnemixModeController::existing()) controller->toggleFullscreen(true);
    };
    targets.endTourModes = [] {
        if (auto* controller = tavrinox::MnemixModeController::existing()) controller->resetStateNow();
        tavrinox::SearchModel::shared().setDisabled(false);
    };
    targets.openInWindow = [&config] { return config.openInWindow(); };
    targets.setOpenInWindow = [&config](bool inWindow) { config.setOpenInWindow(inWindow); };
    targets.showHideControlsHint = [](bool force) {
        if (auto* controller = tavrinox::MnemixModeController::existing())
            controller->showHideControlsHint(force);
    };
    targets.startSearch = [timelineView = targets.timelineView] {
        QWidget* view = timelineView();
        if (auto* button = view ? view->findChild<QAbstractButton*>("searchButton") : nullptr)
            button->click();
    };
}

// The step kinds beyond the default tour: the floating button, the status
// item and the timeline's panels.
void addFloatingButtonTargets(tavrinox::TourTargets& targets,
                              const std::unique_ptr<OverlayViewController>& overlay,
                              const std::weak_ptr<StatusMenuManager>& hintTarget) {
    targets.floatingButton = [&overlay]() -> QWidget* { return overlay ? overlay->mnemixButton() : nullptr; };
    targets.floatingButtonWindow = [&overlay]() -> QWidget* {
        return overlay ? overlay->overlayWindow() : nullptr;
    };
    targets.floatingMenu = [&overlay]() -> QWidget* { return overlay ? overlay->menu() : nullptr; };
    targets.openFloatingMenu = [&overlay] {
        if (overlay) overlay->showMenu();
    };
    targets.closeFloatingButtonPopups = [&overlay] {
        if (overlay) overlay->mnemixButton()->closePopups();
    };
    targets.statusItemGeometry = [&hintTarget] {
        const auto menu = hintTarget.lock();
        return menu ? menu->statusItemGeometry() : QRect();
    };
}

}  // namespace

void wireTour(AppConfig& config, mnemix::MnemixSession* const session, TaskSwitcher& taskSwitcher,
              const HotKeyTargets& timelineKeys, const std::unique_ptr<OverlayViewController>& overlay,
              const std::weak_ptr<StatusMenuManager>& hintTarget) {
    // The product tour drives the real switcher, Ask, search and timeline.
    tavrinox::TourGuideServices tour;
    auto& targets = tour.targets;
    addSwitcherAndAskTargets(targets, config, taskSwitcher);
    addSearchAndTimelineTargets(targets, config, timelineKeys);
    addFloatingButtonTargets(targets, overlay, hintTarget);
    tour.makeSteps = [targets] { return tavrinox::tourStepsWithClosingCard(targets); };
    tour.markTourCompleted = [session] {
        if (session->user) session->user->markTourCompleted();
    };
    tour.tagUser = [session](const std::string& tag) {
        if (session->user) session->user->setUserTag(tag);
    };
    tavrinox::TourGuide::shared().setServices(std::move(tour));
}

void wireOnboarding(mnemix::MnemixSession* const session, LaunchServices& services,
                    TaskSwitcher& taskSwitcher, HotKeyTargets& timelineKeys) {
    const auto startTour = [] { tavrinox::TourGuide::shared().showCurrentStep(); };
    services.startTour = startTour;
    timelineKeys.toggleTaskSwitcher = [&taskSwitcher](bool backward) {
        taskSwitcher.toggleTaskSwitcher(backward);
    };
    // Holds its own start of the tour: the launch's services are moved into
    // the app delegate before the onboarding shows.
    services.showOnboarding = [&taskSwitcher, startTour, session](int index, std::function<void()> done) {
        tavrinox::OnboardingServices onboarding;
        onboarding.whitelistWindow = whitelistForTextRecognition;
        onboarding.terminate = [] { tavrinox::AppQuit().terminateApp(); };
        onboarding.toggleTaskSwitcher = [&taskSwitcher](bool backward) {
            taskSwitcher.toggleTaskSwitcher(backward);
        };
        onboarding.startTour = startTour;
        // The local backend's account is the desktop user: nothing to sign
        // up for.
        onboarding.accountPages = session->backend().kind != "local";
        tavrinox::OnboardingController::show(index, std::move(done), std::move(onboarding));
    };
}

}  // namespace tavrinox::wiring

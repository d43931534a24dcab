#include "TaskSwitcher.h"

#include <QGuiApplication>
#include <QTimer>

#include "config/AppConfig.h"
#include "config/GlobalKeybindPreferences.h"
#include "platform/x11/GlobalInputMonitor.h"
#include "recorderlink/RecorderStatus.h"
#include "views/TaskSwitcherPanel.h"

namespace tavrinox {

namespace {

bool call(const std::function<bool()>& f) {
    return f && f();
}
void call(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

std::string_view rawValue(SwitcherTask task) {
    switch (task) {
        case SwitcherTask::ask:
            return "ask";
        case SwitcherTask::search:
            return "search";
        case SwitcherTask::view:
            return "view";
        case SwitcherTask::none:
            break;
    }
    return "none";
}

SwitcherTask cycled(SwitcherTask task, bool backward) {
    const int step = backward ? 3 : 1;
    return static_cast<SwitcherTask>((static_cast<int>(task) + step) % 4);
}

SwitcherKeyAction switcherKeyAction(int key, Qt::KeyboardModifiers modifiers, bool editing) {
    if (editing) return SwitcherKeyAction::none;
    const Qt::KeyboardModifiers held = modifiers & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    // Shift-Tab arrives as Backtab.
    if (key == Qt::Key_Backtab && (held == Qt::ShiftModifier || held == Qt::NoModifier))
        return SwitcherKeyAction::cycleBackward;
    if (key == Qt::Key_Tab && held == Qt::ShiftModifier) return SwitcherKeyAction::cycleBackward;
    if (held != Qt::NoModifier) return SwitcherKeyAction::none;
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return SwitcherKeyAction::confirm;
        case Qt::Key_Tab:
            return SwitcherKeyAction::cycleForward;
        case Qt::Key_Escape:
            return SwitcherKeyAction::dismiss;
        default:
            return SwitcherKeyAction::none;
    }
}

TaskSwitcher::TaskSwitcher(TaskSwitcherServices services) : services_(std::move(services)) {}
TaskSwitcher::~TaskSwitcher() = default;

AppConfig& TaskSwitcher::config() const {
    return services_.config ? *services_.config : AppConfig::shared();
}

RecorderStatus& TaskSwitcher::recorderStatus() const {
    return services_.recorderStatus ? *services_.recorderStatus : RecorderStatus::shared();
}

bool TaskSwitcher::isVisible() const {
    return panel_ && panel_->isVisible();
}

void TaskSwitcher::showTaskSwitcher(bool disabled) {
    if (!panel_) {
        panel_ = std::make_unique<TaskSwitcherPanel>(*this);
        disabled_ = disabled;
        panel_->showCentred();
        globalWatch_ = platform::GlobalInputMonitor::anyKey(
            true, [this](const platform::GlobalInputEvent& event) { globalInput(event); });
    } else {
        if (!isVisible()) disabled_ = disabled;
        panel_->showCentred();
    }
    panel_->refresh();
    hideTaskWindows();
}

void TaskSwitcher::toggleTaskSwitcher(bool backward) {
    if (call(services_.isOnboardingStarted)) return;
    if (call(services_.tourHasSteps)) return;
    if (call(services_.onboardingVisible)) {
        call(services_.onboardingPress);
        return;
    }
    if (isVisible()) {
        cycleTask(backward);
        restartAutoDismiss();
        return;
    }
    SwitcherTask front = SwitcherTask::none;
    if (call(services_.isChatVisible))
        front = SwitcherTask::ask;
    else if (call(services_.isSearchVisible))
        front = SwitcherTask::search;
    else if (call(services_.isTimelineVisible))
        front = SwitcherTask::view;
    showTaskSwitcher(false);
    activeTask_ = front;
    panel_->refresh();
    restartAutoDismiss();
}

void TaskSwitcher::closeTaskSwitcher() {
    // Not reset here: the fade's own timer may be the caller.
    if (autoDismissTimer_) autoDismissTimer_->stop();
    if (panel_) panel_->hide();
    if (!panel_ || disabled_) return;
    switch (activeTask_) {
        case SwitcherTask::none:
            break;
        case SwitcherTask::ask:
            if (services_.openAIChat) services_.openAIChat(true);
            break;
        case SwitcherTask::search:
            if (services_.showSearchWindow) services_.showSearchWindow(true, false);
            break;
        case SwitcherTask::view:
            if (services_.launchTimeline) services_.launchTimeline(call(services_.openInWindow));
            break;
    }
}

void TaskSwitcher::dismissTaskSwitcher() {
    if (panel_ && !disabled_ && activeTask_ != SwitcherTask::none) {
        activeTask_ = SwitcherTask::none;
        panel_->refresh();
    }
    closeTaskSwitcher();
}

void TaskSwitcher::selectTask(SwitcherTask task) {
    if (!panel_) return;
    activeTask_ = task;
    panel_->refresh();
    hideTaskWindows();
}

QWidget* TaskSwitcher::panel() const {
    return panel_.get();
}

void TaskSwitcher::setActiveTask(SwitcherTask task) {
    activeTask_ = task;
    if (panel_) panel_->refresh();
}

void TaskSwitcher::keepHintsClear(std::optional<QRect> callout, bool taskHint) {
    if (!panel_) return;
    panel_->keepHintsClear(callout, taskHint);
}

void TaskSwitcher::cycleTask(bool backward) {
    if (!isVisible() || disabled_) return;
    activeTask_ = cycled(activeTask_, backward);
    panel_->refresh();
    hideTaskWindows();
}

void TaskSwitcher::restartAutoDismiss() {
    autoDismissTimer_.reset();
    if (panel_) panel_->setWindowOpacity(1);
    if (!isVisible() || call(services_.sticky) || hovered_ || disabled_) return;
    autoDismissTimer_ = services_.timers([this] { fadeOut(); });
    autoDismissTimer_->start(autoDismissDelay);
}

void TaskSwitcher::fadeOut() {
    if (!isVisible()) return;
    panel_->startFade(fadeDuration);
    autoDismissTimer_ = services_.timers([this] {
        dismissTaskSwitcher();
        if (panel_) panel_->setWindowOpacity(1);
    });
    autoDismissTimer_->start(fadeDuration);
}

void TaskSwitcher::requestSupport() {
    call(services_.composeSupportRequest);
    dismissTaskSwitcher();
}

void TaskSwitcher::openSettings(std::optional<SettingsGroup::ID> group) {
    if (services_.showSettings) services_.showSettings(group);
    dismissTaskSwitcher();
}

void TaskSwitcher::captureToggled(bool on) {
    restartAutoDismiss();
    if (on == recorderStatus().isScreenRecording() || !services_.togglePausePlayRecording) return;
    QTimer::singleShot(0, [toggle = services_.togglePausePlayRecording] { toggle(); });
}

void TaskSwitcher::recordToggled(bool on) {
    restartAutoDismiss();
    if (on == recorderStatus().isAudioRecording() || !services_.setAudioCapture) return;
    services_.setAudioCapture(on);
}

void TaskSwitcher::globalInput(const platform::GlobalInputEvent& event) {
    if (!isVisible() || disabled_) return;
    if (event.kind == platform::GlobalInputEvent::Kind::keyDown) {
        // Keys typed into this app reach the panel itself.
        if (QGuiApplication::applicationState() == Qt::ApplicationActive) return;
        dismissTaskSwitcher();
        return;
    }
    // The pointer over the switcher or its hints: asked of the position, as
    // the hover flag may not have caught up with a pointer that jumped.
    // The panel's own clicks confirm there; the button's toggle the switcher.
    if (panel_->holds(event.rootPosition)) return;
    if (services_.floatingButtonFrame) {
        const std::optional<QRect> button = services_.floatingButtonFrame();
        if (button && button->contains(event.rootPosition)) return;
    }
    dismissTaskSwitcher();
}

void TaskSwitcher::setSwitcherHovered(bool hovered) {
    hovered_ = hovered;
}

void TaskSwitcher::hideTaskWindows() {
    if (!panel_) return;
    if (call(services_.isChatVisible)) call(services_.closeChat);
    call(services_.orderOutSearch);
    if (call(services_.isTimelineVisible)) call(services_.quitTimeline);
}

}  // namespace tavrinox

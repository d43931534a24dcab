#pragma once

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/MainTimer.h"
#include "settings/SettingsModel.h"

namespace platform {
class GlobalInputMonitor;
struct GlobalInputEvent;
}  // namespace platform

namespace tavrinox {

class AppConfig;
class RecorderStatus;
struct GlobalKeybindPreferences;

// The switcher's tasks, in cycle order.
enum class SwitcherTask { none, ask, search, view };
std::string_view rawValue(SwitcherTask task);
// One step along none, ask, search, view (and back to none); backward the
// other way.
SwitcherTask cycled(SwitcherTask task, bool backward);

// What a key does on the panel.
enum class SwitcherKeyAction { none, confirm, cycleForward, cycleBackward, dismiss };
// Return, Tab, Shift-Tab and Escape with no other modifier, never while a
// text field is edited. NumLock and the keypad flag never count, so the
// keys work with NumLock on.
SwitcherKeyAction switcherKeyAction(int key, Qt::KeyboardModifiers modifiers, bool editing);

// The task windows, the settings and the onboarding, as the switcher sees
// them. Each may be absent: the step is skipped. Main thread.
struct TaskSwitcherServices {
    std::function<bool()> isChatVisible;
    std::function<void()> closeChat;
    std::function<void(bool activate)> openAIChat;
    std::function<bool()> isSearchVisible;
    std::function<void()> orderOutSearch;
    std::function<void(bool activate, bool disabled)> showSearchWindow;
    std::function<bool()> isTimelineVisible;
    std::function<void()> quitTimeline;
    std::function<void(bool inWindow)> launchTimeline;

    std::function<bool()> isOnboardingStarted;
    std::function<bool()> tourHasSteps;
    std::function<bool()> onboardingVisible;
    std::function<void()> onboardingPress;
    std::function<bool()> sticky;        // stickyTaskSwitcher
    std::function<bool()> openInWindow;  // how the timeline opens
    // The support button's mail.
    std::function<void()> composeSupportRequest;
    // The settings window, on a group or as it was.
    std::function<void(std::optional<SettingsGroup::ID> group)> showSettings;
    // The capture and record toggles drive these; the recorder's answer
    // comes back through the status.
    std::function<void()> togglePausePlayRecording;
    std::function<void(bool on)> setAudioCapture;
    // The floating button's frame on screen: clicks there are the button's.
    std::function<std::optional<QRect>()> floatingButtonFrame;
    // Hints, hot keys and the paused state; default AppConfig::shared().
    AppConfig* config = nullptr;
    // Default RecorderStatus::shared().
    RecorderStatus* recorderStatus = nullptr;

    mnemix::MainTimerFactory timers = mnemix::makeQtMainTimer;
};

class TaskSwitcherPanel;

// The launcher of ask, search and view: the panel, its selection, what
// confirming opens and the auto-dismiss timer. Main thread only.
class TaskSwitcher {
public:
    static constexpr double autoDismissDelay = 1.5, fadeDuration = 0.5;

    explicit TaskSwitcher(TaskSwitcherServices services);
    ~TaskSwitcher();
    TaskSwitcher(const TaskSwitcher&) = delete;
    TaskSwitcher& operator=(const TaskSwitcher&) = delete;

    void showTaskSwitcher(bool disabled);
    void toggleTaskSwitcher(bool backward);
    // Orders the panel out and opens the active task.
    void closeTaskSwitcher();
    // Cancel: nothing opens.
    void dismissTaskSwitcher();
    void selectTask(SwitcherTask task);
    void cycleTask(bool backward);
    void restartAutoDismiss();
    void setSwitcherHovered(bool hovered);
    void hideTaskWindows();
    // The support button: the mail, then the switcher goes.
    void requestSupport();
    // The settings button (no group) and the hints' hot-key links
    // (shortcuts).
    void openSettings(std::optional<SettingsGroup::ID> group);
    // The capture and record toggles moved to `on`; a move that only
    // mirrors the recorder sends nothing.
    void captureToggled(bool on);
    void recordToggled(bool on);

    AppConfig& config() const;
    RecorderStatus& recorderStatus() const;
    bool hovered() const { return hovered_; }

    SwitcherTask activeTask() const { return activeTask_; }
    bool disabled() const { return disabled_; }
    bool isVisible() const;
    // The panel, made at the first show; none before.
    QWidget* panel() const;
    // Moves the selection and leaves the task windows as they are (the
    // tour shows them beside the switcher).
    void setActiveTask(SwitcherTask task);
    // While the tour's callout stands by the panel: the hint cards keep out
    // of it and of the panel, and the task's card shows only when
    // `taskHint`. nullopt: as usual.
    void keepHintsClear(std::optional<QRect> callout, bool taskHint);

private:
    void fadeOut();
    void globalInput(const platform::GlobalInputEvent& event);

    TaskSwitcherServices services_;
    std::unique_ptr<TaskSwitcherPanel> panel_;
    SwitcherTask activeTask_ = SwitcherTask::none;
    bool disabled_ = false;
    bool hovered_ = false;
    std::unique_ptr<mnemix::MainTimer> autoDismissTimer_;
    // Clicks, scrolls and key-downs anywhere on the display, from the first
    // show on; it never learns which key.
    std::unique_ptr<platform::GlobalInputMonitor> globalWatch_;
};

}  // namespace tavrinox

#pragma once

#include <QRect>
#include <functional>

namespace mnemix::sql {
class Database;
}

namespace tavrinox {

// The windows and services the global hot keys open or call. Each window
// fills in its own members when it exists; a key whose target is absent
// logs that it is not available and does nothing. All are called on the
// main thread.
struct HotKeyTargets {
    // --- Timeline (the mode controller and its launcher).
    std::function<bool()> isTimelineVisible;
    std::function<void()> quitTimeline;
    // Opens it in the regular mode with no seek date, activating the app.
    std::function<void(bool inWindow)> launchTimeline;
    // Opens it over the window in front; runs inside a read of the activity
    // database.
    std::function<void(mnemix::sql::Database& db)> launchInstant;

    // --- Search panel.
    std::function<bool()> isSearchPanelKey;
    std::function<void()> orderOutSearchPanel;
    std::function<void(bool activate, bool disabled)> showSearchWindow;
    // Whether the product tour has steps left.
    std::function<bool()> tourHasSteps;

    // --- Ask chat.
    std::function<bool()> isChatVisible;
    std::function<void()> closeChat;
    std::function<void(bool activate)> openAIChat;

    // --- The status menu: its audio-capture item and its pause switch.
    std::function<void(bool capture)> setAudioCapture;
    std::function<void()> togglePauseRecording;

    // --- Task switcher.
    std::function<void(bool backward)> toggleTaskSwitcher;

    // --- Tags and reminders.
    std::function<void(bool listAll)> showReminders;
    std::function<void()> like;
    // Whether the screen-tagging flow is in its `none` state.
    std::function<bool()> isTaggingFlowIdle;
    // Sets the flow to `initial` and applies it.
    std::function<void()> startTaggingFlow;
    std::function<void()> showCropOverlay;
    // Grabs the main screen's current frame and opens the crop editor on the
    // rectangle.
    std::function<void(QRect rect)> crop;

    // --- Threads panel.
    std::function<bool()> threadsIsVisible;
    // Clears the visible flag and orders the panel out.
    std::function<void()> hideThreads;
    std::function<void()> showThreads;
};

}  // namespace tavrinox

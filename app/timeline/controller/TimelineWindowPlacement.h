#pragma once

#include <QSizeF>
#include <functional>

class QWidget;

namespace tavrinox {

class MnemixModeWindow;

// Where the timeline's window goes and how high it sits: full screen, fitted
// to a recorded window's size, or in a window inset from its screen; and the
// levels of the app's other windows against a full-screen timeline. The
// timeline controller owns one. Main thread only.
class TimelineWindowPlacement {
public:
    // Space between the screen's edges and the window in a window.
    static constexpr double windowedInset = 40.0;

    // The timeline's window (none until the shell sets it) and the floating
    // button's window, whose screen the timeline opens on.
    TimelineWindowPlacement(std::function<MnemixModeWindow*()> window,
                            std::function<QWidget*()> floatingButtonWindow);

    bool isFullscreen() const { return fullscreen_; }
    void setFullscreen(bool fullscreen) { fullscreen_ = fullscreen; }

    void enterFullScreen();
    void fitToRecordedWindow(QSizeF size);
    // The first windowed showing, or one on another screen, takes the
    // screen inset by windowedInset; later ones keep the user's frame.
    void enterWindowed();
    // A large window of the app rises above a full-screen timeline; every
    // window gets its remembered level back otherwise. Popups are left alone.
    void adjustLevel(QWidget* window);
    void adjustLevelOfOtherWindows();
    // Whether a window's level follows the timeline's: popups and tool tips
    // already stay above every window, and a change of their flags would
    // end their grab.
    static bool levelled(const QWidget* window);

private:
    // Both full-screen presentations: the window above the others; null
    // without a window.
    MnemixModeWindow* raiseToFullScreenLevel();

    std::function<MnemixModeWindow*()> window_;
    std::function<QWidget*()> floatingButtonWindow_;
    bool fullscreen_ = false;
    bool initialWindowedMode_ = true;
};

}  // namespace tavrinox

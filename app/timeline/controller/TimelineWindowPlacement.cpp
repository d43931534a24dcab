#include "timeline/controller/TimelineWindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "timeline/window/MnemixModeWindow.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

// One above the larger of the status-window and Dock levels.
constexpr int timelineFullScreenLevel = WindowLevel::statusBar + 1;

QScreen* timelineTargetScreen(QWidget* floatingButton, QWidget* window) {
    // The floating button's screen comes first once the floating button
    // exists; until then the timeline's own screen, else the primary.
    if (floatingButton && floatingButton->screen()) return floatingButton->screen();
    if (window && window->screen()) return window->screen();
    return QGuiApplication::primaryScreen();
}

}  // namespace

bool TimelineWindowPlacement::levelled(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    return window->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

TimelineWindowPlacement::TimelineWindowPlacement(std::function<MnemixModeWindow*()> window,
                                                 std::function<QWidget*()> floatingButtonWindow)
    : window_(std::move(window)), floatingButtonWindow_(std::move(floatingButtonWindow)) {}

MnemixModeWindow* TimelineWindowPlacement::raiseToFullScreenLevel() {
    fullscreen_ = true;
    initialWindowedMode_ = true;
    MnemixModeWindow* window = window_();
    if (!window) return nullptr;
    window->setProperty("pilvarLevel", timelineFullScreenLevel);
    adjustLevelOfOtherWindows();
    return window;
}

void TimelineWindowPlacement::enterFullScreen() {
    MnemixModeWindow* window = raiseToFullScreenLevel();
    if (!window) return;
    if (QScreen* screen = timelineTargetScreen(floatingButtonWindow_(), window))
        window->setGeometry(screen->geometry());
    window->setFullScreenPresentation(true);
    window->setTitleBarShown(false);
}

void TimelineWindowPlacement::fitToRecordedWindow(QSizeF size) {
    MnemixModeWindow* window = raiseToFullScreenLevel();
    if (!window) return;
    window->setFullScreenPresentation(false);
    window->setTitleBarShown(false);
    window->setKeepAbove(true);
    const QSizeF fitted(std::max(size.width(), double(MnemixModeWindow::minimumWidth)),
                        std::max(size.height(), double(MnemixModeWindow::minimumHeight)));
    QRectF frame(QPointF(), fitted);
    if (QScreen* screen = timelineTargetScreen(floatingButtonWindow_(), window))
        frame.moveCenter(QRectF(screen->availableGeometry()).center());
    window->setGeometry(frame.toRect());
}

void TimelineWindowPlacement::enterWindowed() {
    fullscreen_ = false;
    MnemixModeWindow* window = window_();
    if (!window) return;
    window->setProperty("pilvarLevel", WindowLevel::normal);
    adjustLevelOfOtherWindows();
    window->setWindowTitle(QString());
    window->setFullScreenPresentation(false);
    window->setTitleBarShown(true);
    QScreen* screen = timelineTargetScreen(floatingButtonWindow_(), window);
    const bool sameScreen = !screen || window->screen() == screen;
    if (!initialWindowedMode_ && sameScreen) return;
    initialWindowedMode_ = false;
    if (screen) {
        const QRect frame = screen->geometry();
        const int inset = static_cast<int>(windowedInset);
        window->setGeometry(frame.adjusted(inset, inset, -inset, -inset));
    }
}

void TimelineWindowPlacement::adjustLevelOfOtherWindows() {
    MnemixModeWindow* timeline = window_();
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == timeline || !other->isWindow()) continue;
        // A window the toolkit holds as shown that is not on screen (its X
        // window destroyed by another program, or minimised) is left alone:
        // a level change makes it a new X window and maps that.
        if (other->isVisible() && !(other->windowHandle() && other->windowHandle()->isExposed())) continue;
        adjustLevel(other);
    }
}

void TimelineWindowPlacement::adjustLevel(QWidget* window) {
    MnemixModeWindow* timeline = window_();
    if (!timeline || !window || !levelled(window)) return;
    const bool timelineOnTop = timeline->isVisible() && fullscreen_;
    const int level = windowLevel(window);
    if (timelineOnTop && window->isVisible()) {
        // Large windows of the app stay above the full-screen timeline, in
        // their own order; small ones stay below it.
        if (level < timelineFullScreenLevel && window->width() > 100 && window->height() > 100) {
            attachSavedLevel(window, level);
            setWindowLevel(window, timelineFullScreenLevel + level - WindowLevel::normal);
        }
    } else {
        const int remembered = savedLevel(window);
        if (remembered < level) setWindowLevel(window, remembered);
    }
}

}  // namespace tavrinox

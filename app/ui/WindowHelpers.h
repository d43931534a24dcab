#pragma once

#include <QIcon>
#include <QPointer>
#include <QRegion>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;

namespace tavrinox {

// An empty view that reports the window hosting it each time it is about
// to appear in one, so a view can reach and adjust its own window.
class NSWindowResolver : public QWidget {
public:
    explicit NSWindowResolver(std::function<void(QWidget* window)> onResolve, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<void(QWidget*)> onResolve_;
};

// A top-level window that tells its owner once, as it closes, then goes
// (deleted on close): how a controller that keeps one window learns that it
// is gone.
class ClosingWindow : public QWidget {
public:
    explicit ClosingWindow(std::function<void()> willClose, Qt::WindowFlags flags = {});

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> willClose_;
};

// Puts `image` into the window's title bar (the window's icon; none leaves
// it without one) and marks the window as representing "WindowTitle".
void setTitleIcon(QWidget* window, const std::optional<QIcon>& image);

// The window's content: a main window's central widget, else the window.
QWidget* contentView(QWidget* window);

// Rebuilds what assistive technology sees as the window's children: the
// current children that lie outside the content view, in order, then the
// content view and every widget below it, breadth-first, that carries an
// accessibility identifier (its object name). No change without a content
// view.
void refreshAccessibilityChildren(QWidget* window);
// The children as last rebuilt (the window's own when never rebuilt).
std::vector<QObject*> accessibilityChildren(QWidget* window);

// The part of the screen that holds `point` (else the primary screen) that
// windows may cover.
QRect availableScreenArea(QPoint point);
// `frame` moved the least that brings it inside `area`; a frame larger than
// the area keeps its top left corner inside.
QRect keptInside(QRect frame, const QRect& area);
// Keeps a menu or panel inside the screen that holds it each time it shows
// or changes size while shown (a menu whose rows fill in later grows).
void keepOnScreen(QWidget* window);

// Without a compositor a translucent window's clear pixels show black: a
// round or translucent top-level window then draws opaque on `backing`, cut
// to `shape` of its size (the X Shape extension, through the toolkit's
// mask) at every resize. Call it before the window is first shown. Nothing
// changes under a compositor.
void drawOpaqueShapeWithoutCompositor(QWidget* window, std::function<QRegion(const QSize&)> shape,
                                      const QColor& backing);
// A rounded rectangle filling `size`, as a shape for the above.
QRegion roundedRectRegion(const QSize& size, double radius);

// Asks for the keyboard for `window`, just shown. Shown again right after
// a hide, it is still the toolkit's focus window, so the keyboard coming
// back is no change to it and the active window the hide cleared would
// stay unset: keys meant for the active window and its first click would
// be taken as for an inactive one.
void activateShownWindow(QWidget& window);

// Window levels: 0 normal; above 0 the window stays above normal windows.
namespace WindowLevel {
inline constexpr int normal = 0;
inline constexpr int floating = 3;
inline constexpr int statusBar = 25;
inline constexpr int popUpMenu = 101;
}  // namespace WindowLevel
int windowLevel(const QWidget* window);
void setWindowLevel(QWidget* window, int level);
// A level attached to the window for later (windows raised for a while are
// set back to it).
void attachSavedLevel(QWidget* window, const QVariant& level);
// The attached level when it is an integer, else the current level.
int savedLevel(const QWidget* window);

// A small window with a title line and a progress bar (0 to 100) for a long
// task; it stays above other windows. Made by its user, which keeps it and
// closes it; the window is made at the first show().
class ProgressWindowController {
public:
    ProgressWindowController();
    ~ProgressWindowController();
    ProgressWindowController(const ProgressWindowController&) = delete;
    ProgressWindowController& operator=(const ProgressWindowController&) = delete;

    // Main thread.
    void show(const std::string& title);
    // From any thread: `fraction` (0 to 1) reaches the bar later on the
    // main thread, and only while the window is shown.
    void setProgress(double fraction);
    void close();

    // Null until the first show().
    QWidget* window() const;

private:
    // Touched on the main thread only; shared so a late progress task
    // finds out the controller has gone.
    struct Outlets {
        std::unique_ptr<QWidget> window;
        QPointer<QProgressBar> progressIndicator;
        QPointer<QLabel> tfTitle;
    };
    void loadWindow();

    const std::shared_ptr<Outlets> outlets_;
};

}  // namespace tavrinox

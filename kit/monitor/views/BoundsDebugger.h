#pragma once

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

namespace mnemix {

class WindowMonitor;

// Draws the bounds of the visible windows, scaled to the view, in the
// overlay of BoundsDebugger.
class WindowMonitorStateView : public QWidget {
    Q_OBJECT
public:
    explicit WindowMonitorStateView(QWidget* parent = nullptr);

    // Nothing is drawn while it is none.
    std::optional<QSizeF> presentationSize;
    std::vector<std::pair<QRectF, QColor>> windowBounds;
    std::vector<QRectF> screenFrames;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A click-through overlay over the main screen that outlines every visible
// window of the window monitor, for checking the monitor while it runs.
class BoundsDebugger {
public:
    // The process-wide one, over WindowMonitor::global().
    static BoundsDebugger& shared();
    explicit BoundsDebugger(WindowMonitor& monitor);
    ~BoundsDebugger();
    BoundsDebugger(const BoundsDebugger&) = delete;
    BoundsDebugger& operator=(const BoundsDebugger&) = delete;

    // Shows the overlay (made on first show, then kept) and follows the
    // monitor's changes; again while shown does nothing.
    void show();
    // Hides it and stops following; again while hidden does nothing.
    void hide();

    bool shown() const { return shown_; }
    QWidget* window() const { return window_; }
    WindowMonitorStateView& stateView() const { return *stateView_; }
    // How often the view was refreshed from the monitor.
    int updates() const { return updates_; }

    static constexpr const char* overlayTitle = "WindowMonitor - Overlay";

private:
    void update();
    void makeWindow();

    WindowMonitor& monitor_;
    bool shown_ = false;
    // The window owns the view once made; until then the view is held here.
    QPointer<QWidget> window_;
    std::unique_ptr<WindowMonitorStateView> unparentedView_;
    WindowMonitorStateView* stateView_;
    std::unique_ptr<QWidget> ownedWindow_;
    QMetaObject::Connection subscription_;
    int updates_ = 0;
};

}  // namespace mnemix

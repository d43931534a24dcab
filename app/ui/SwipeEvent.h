#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "platform/x11/ModifierFlagsMonitor.h"

class QWheelEvent;
class QWidget;
class QWindow;

namespace tavrinox {

// One scroll-wheel or touchpad scroll event as a record. Deltas follow the
// Mac's scrolling convention, which Qt's wheel events share: positive y
// when the content is to move down (wheel turned away from the user, or
// two fingers moved down with natural scrolling), positive x towards the
// left. Scrolling deltas are pixels for a touchpad (precise deltas), lines
// for a wheel (eighths of a degree ÷ 120); the device deltas are lines.
class SwipeEvent {
public:
    enum class Direction { none, up, down, left, right };

    // Phase bits of a scroll gesture.
    enum Phase : std::uint64_t {
        phaseNone = 0,
        phaseBegan = 1,
        phaseStationary = 2,
        phaseChanged = 4,
        phaseEnded = 8,
        phaseCancelled = 16,
        phaseMayBegin = 32,
    };

    // From a wheel event and the window it came to; with no window only
    // the event is kept and the rest keeps the defaults.
    SwipeEvent(const QWheelEvent& event, const QWindow* window);

    const QWheelEvent* nsevent() const { return event_.get(); }
    // Kept for the views that read it; no event fills it.
    double directionValue = 0;
    std::uint64_t phase = phaseMayBegin;
    double deltaX = 0;
    double deltaY = 0;
    // Position on the desktop, from the main screen's top-left corner, y
    // down.
    QPointF location;
    // Seconds; the X server's time stamps count from its start.
    double timestamp = std::numeric_limits<double>::quiet_NaN();
    // Position in the window, from its bottom-left corner, y up.
    QPointF mouseLocation;
    double scrollingDeltaX = 0;
    double scrollingDeltaY = 0;
    // Stays shift whatever the event's keys: views read the record's value,
    // never the event's.
    std::uint32_t modifierFlags = platform::macModifierFlags::shift;

    Direction direction() const;
    // The direction of the scrolling deltas: horizontal first.
    static Direction direction(double scrollingDeltaX, double scrollingDeltaY);

private:
    std::shared_ptr<const QWheelEvent> event_;
};

// Watches the application's scroll events while the pointer is over
// `view` and hands each to `action`, never consuming it. The watch runs
// from the view's showing to its hiding; hover starts false, so nothing is
// reported before the pointer first enters. Held by the view.
class OnSwipe : public QObject {
public:
    OnSwipe(QWidget* view, std::function<void(const SwipeEvent&)> action);
    ~OnSwipe() override;

    bool insideViewWindow() const { return inside_; }
    bool isMonitoring() const { return monitor_ != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Monitor;
    void installMonitor();
    void removeMonitor();

    QPointer<QWidget> view_;
    std::function<void(const SwipeEvent&)> action_;
    bool inside_ = false;
    std::unique_ptr<Monitor> monitor_;
};

}  // namespace tavrinox

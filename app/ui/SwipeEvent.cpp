#include "ui/SwipeEvent.h"

#include <QApplication>
#include <QEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include "platform/x11/Displays.h"

namespace tavrinox {

namespace {

std::uint64_t phaseBits(Qt::ScrollPhase phase) {
    switch (phase) {
        case Qt::ScrollBegin:
            return SwipeEvent::phaseBegan;
        case Qt::ScrollUpdate:
            return SwipeEvent::phaseChanged;
        case Qt::ScrollEnd:
            return SwipeEvent::phaseEnded;
        // Momentum has a phase of its own on the Mac; the gesture's phase
        // is none meanwhile.
        case Qt::ScrollMomentum:
        case Qt::NoScrollPhase:
            return SwipeEvent::phaseNone;
    }
    return SwipeEvent::phaseNone;
}

}  // namespace

SwipeEvent::SwipeEvent(const QWheelEvent& event, const QWindow* window)
    : event_(static_cast<QWheelEvent*>(event.clone())) {
    if (!window) return;
    const QPoint angle = event.angleDelta();
    const QPoint pixels = event.pixelDelta();
    // Lines for a wheel: one notch is 120 eighths of a degree.
    deltaX = angle.x() / 120.0;
    deltaY = angle.y() / 120.0;
    if (!pixels.isNull()) {
        scrollingDeltaX = pixels.x();
        scrollingDeltaY = pixels.y();
    } else {
        scrollingDeltaX = deltaX;
        scrollingDeltaY = deltaY;
    }
    phase = phaseBits(event.phase());
    const QPointF inWindow = event.position();
    mouseLocation = QPointF(inWindow.x(), window->height() - inWindow.y());
    timestamp = static_cast<double>(event.timestamp()) / 1000.0;
    const auto main = platform::mainScreen();
    const QRect mainRoot = main ? main->rootGeometry : QRect();
    location = platform::windowBoundsFromRoot(QRectF(event.globalPosition(), QSizeF()), mainRoot).topLeft();
}

SwipeEvent::Direction SwipeEvent::direction() const {
    return direction(scrollingDeltaX, scrollingDeltaY);
}

SwipeEvent::Direction SwipeEvent::direction(double scrollingDeltaX, double scrollingDeltaY) {
    if (scrollingDeltaX > 0) return Direction::left;
    if (scrollingDeltaX < 0) return Direction::right;
    if (scrollingDeltaY > 0) return Direction::up;
    if (scrollingDeltaY < 0) return Direction::down;
    return Direction::none;
}

// The application-wide watch: sees each wheel event once, as the system
// hands it to a window, before any widget does; never consumes it.
class OnSwipe::Monitor : public QObject {
public:
    explicit Monitor(OnSwipe& owner) : owner_(owner) { qApp->installEventFilter(this); }
    ~Monitor() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || !watched->isWindowType()) return false;
        if (!owner_.inside_) return false;
        const SwipeEvent swipe(*static_cast<QWheelEvent*>(event), static_cast<QWindow*>(watched));
        owner_.action_(swipe);
        return false;
    }

private:
    OnSwipe& owner_;
};

OnSwipe::OnSwipe(QWidget* view, std::function<void(const SwipeEvent&)> action)
    : QObject(view), view_(view), action_(std::move(action)) {
    if (!view) return;
    view->installEventFilter(this);
    if (view->isVisible()) installMonitor();
}

OnSwipe::~OnSwipe() = default;

void OnSwipe::installMonitor() {
    if (!monitor_ && action_) monitor_ = std::make_unique<Monitor>(*this);
}

void OnSwipe::removeMonitor() {
    monitor_.reset();
}

bool OnSwipe::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_) return false;
    switch (event->type()) {
        case QEvent::Enter:
            inside_ = true;
            break;
        case QEvent::Leave:
            inside_ = false;
            break;
        case QEvent::Show:
            installMonitor();
            break;
        case QEvent::Hide:
            removeMonitor();
            inside_ = false;
            break;
        default:
            break;
    }
    return false;
}

}  // namespace tavrinox

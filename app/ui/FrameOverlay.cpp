#include "ui/FrameOverlay.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <cmath>

#include "platform/x11/Displays.h"
#include "ui/GradientFrame.h"

namespace tavrinox {

namespace {
constexpr const char* aspectProperty = "aspectRatio";

// Keeps one view fitted in its parent.
class FitCentered : public QObject {
public:
    FitCentered(QWidget* view) : QObject(view), view_(view) {
        view->parentWidget()->installEventFilter(this);
    }
    void place() {
        if (!view_ || !view_->parentWidget()) return;
        const QVariant aspect = view_->property(aspectProperty);
        const QRectF rect =
            fitCenteredRect(view_->parentWidget()->rect(), aspect.isValid() ? aspect.toDouble() : 0);
        view_->setGeometry(rect.toRect().intersected(view_->parentWidget()->rect()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (view_ && watched == view_->parentWidget() && event->type() == QEvent::Resize) place();
        return false;
    }

private:
    QPointer<QWidget> view_;
};

// The fitter of a view. FitCentered has no meta-object of its own, so
// findChild would take any child for one.
FitCentered* fitterOf(const QObject* view) {
    for (QObject* child : view->children())
        if (auto* fit = dynamic_cast<FitCentered*>(child)) return fit;
    return nullptr;
}

QRect mainRootGeometry() {
    if (auto main = platform::mainScreen()) return main->rootGeometry;
    auto* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}
}  // namespace

QRectF fitCenteredRect(const QRectF& bounds, double aspect) {
    if (!(aspect > 0) || bounds.isEmpty()) return bounds;
    double w = bounds.width();
    double h = w / aspect;
    if (h > bounds.height()) {
        h = bounds.height();
        w = h * aspect;
    }
    return QRectF(bounds.center().x() - w / 2, bounds.center().y() - h / 2, w, h);
}

void fitCenteredInSuperview(QWidget* view) {
    if (!view || !view->parentWidget()) return;
    auto* fit = fitterOf(view);
    if (!fit) fit = new FitCentered(view);
    fit->place();
}

// --- FrameOverlay

FrameOverlay::FrameOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FrameOverlay::updateAspectConstraint() {
    if (!(screenBBox_.width() > 0 && screenBBox_.height() > 0)) return;
    setProperty(aspectProperty, screenBBox_.width() / screenBBox_.height());
    if (auto* fit = fitterOf(this)) fit->place();
}

std::optional<double> FrameOverlay::aspect() const {
    const QVariant value = property(aspectProperty);
    if (!value.isValid()) return std::nullopt;
    return value.toDouble();
}

QRectF FrameOverlay::overlayRect(const QRectF& r) const {
    return overlayRect(r, screenBBox_, mainScreen_, QSizeF(size()));
}

QRectF FrameOverlay::overlayRect(const QRectF& r, const QRectF& box, const QRectF& main, const QSizeF& size) {
    const double fx = box.width() > 0 ? size.width() / box.width() : 1.0;
    const double fy = box.height() > 0 ? size.height() / box.height() : 1.0;
    const double flippedY = main.height() - r.y() - r.height();
    return QRectF((main.x() - box.x() + r.x()) * fx, (main.y() - box.y() + flippedY) * fy, r.width() * fx,
                  r.height() * fy);
}

QRectF FrameOverlay::widgetRect(const QRectF& windowBounds) const {
    const QRectF up = overlayRect(windowBounds);
    return QRectF(up.x(), height() - up.y() - up.height(), up.width(), up.height());
}

// --- FrameTopWindowOverlay

FrameTopWindowOverlay::FrameTopWindowOverlay(QWidget* parent) : FrameOverlay(parent) {}

GradientFrame* FrameTopWindowOverlay::frameView() {
    if (!frameView_) {
        frameView_ = new GradientFrame(this);
        frameView_->setFrameWidth(4.0);
        frameView_->setRadius(4.0);
        frameView_->setTheme(TNColorTheme::orange);
        frameView_->show();
    }
    return frameView_;
}

void FrameTopWindowOverlay::setWindowRect(const QRectF& rect) {
    windowRect_ = rect;
    layoutFrame();
}

void FrameTopWindowOverlay::resizeEvent(QResizeEvent* event) {
    FrameOverlay::resizeEvent(event);
    layoutFrame();
}

void FrameTopWindowOverlay::layoutFrame() {
    frameView()->setGeometry(widgetRect(windowRect_).toRect());
}

// --- RecordedScreens

QRectF RecordedScreens::screensBoundingRect(const std::vector<QRectF>& screens) {
    if (screens.empty()) return {};
    QRectF box = screens.front();
    for (const auto& s : screens) box = box.united(s);
    const double minX = std::min(box.left(), 0.0);
    const double minY = std::min(box.top(), 0.0);
    return QRectF(QPointF(minX, minY), QPointF(box.right(), box.bottom()));
}

QRectF RecordedScreens::currentScreenDisplayRect(const QWidget* framePlayer) const {
    const QRectF& b = boundingRect;
    if (!hasCurrent() || !(b.width() > 0 && b.height() > 0) || !framePlayer || !framePlayer->window())
        return {};
    const QRectF& s = screens[static_cast<std::size_t>(currentScreen)];
    const double k = framePlayer->height() / b.height();
    // In the player with y up, then in its widget coordinates (y down).
    const QRectF up((s.x() - b.x()) * k, (s.y() - b.y()) * k, s.width() * k, s.height() * k);
    const QRectF local(up.x(), framePlayer->height() - up.y() - up.height(), up.width(), up.height());
    const QPointF rootTopLeft = framePlayer->mapToGlobal(local.topLeft());
    const QRectF root(rootTopLeft, local.size());
    return platform::screenFrameFromRoot(root.toRect(), mainRootGeometry());
}

std::optional<QImage> RecordedScreens::currentScreenImage(const std::optional<QImage>& frameImage) const {
    if (!frameImage || frameImage->isNull()) return std::nullopt;
    if (!hasCurrent()) return std::nullopt;
    if (screens.size() == 1) return frameImage;
    const QRectF& b = boundingRect;
    if (!(b.width() > 0 && b.height() > 0)) return std::nullopt;
    const QRectF& s = screens[static_cast<std::size_t>(currentScreen)];
    const double k = frameImage->height() / b.height();
    const int x = static_cast<int>(std::round((s.x() - b.x()) * k));
    const int y = static_cast<int>(std::round((b.height() - (s.y() - b.y()) - s.height()) * k));
    const int w = static_cast<int>(s.width() * k);
    const int h = static_cast<int>(s.height() * k);
    return frameImage->copy(x, y, w, h);
}

QRectF RecordedScreens::recordedScreenRect(const QRectF& screenRect, const QWidget* framePlayer) const {
    if (!hasCurrent() || !framePlayer || !(framePlayer->width() > 0 && framePlayer->height() > 0)) return {};
    if (!framePlayer->window()) return {};
    const QRectF root = platform::rootFromScreenFrame(screenRect, mainRootGeometry());
    const QPointF localTopLeft = framePlayer->mapFromGlobal(root.topLeft());
    // In the player with y up.
    const QRectF v(localTopLeft.x(), framePlayer->height() - localTopLeft.y() - root.height(), root.width(),
                   root.height());
    const QRectF& b = boundingRect;
    const QRectF& s = screens[static_cast<std::size_t>(currentScreen)];
    const double k = b.height() / framePlayer->height();
    return QRectF(std::round(v.x() * k) - (s.x() - b.x()), std::round(v.y() * k) - (s.y() - b.y()),
                  v.width() * k, v.height() * k);
}

QRectF frameImageRect(const QRectF& windowBounds, const std::vector<QRectF>& screens,
                      const QSizeF& imageSize) {
    if (screens.empty()) return windowBounds;
    const QRectF up = FrameOverlay::overlayRect(windowBounds, RecordedScreens::screensBoundingRect(screens),
                                                screens.front(), imageSize);
    return QRectF(up.x(), imageSize.height() - up.y() - up.height(), up.width(), up.height());
}

}  // namespace tavrinox

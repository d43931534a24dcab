#include "timeline/details/FrameWindowOverlay.h"

#include <QCursor>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "tags/capture/WindowDetails.h"
#include "timeline/details/WindowMenuController.h"
#include "ui/ColorTheme.h"
#include "ui/GradientFrame.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

// --- BackGradient ----------------------------------------------------------------

void BackGradient::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), 0));
    gradient.setColorAt(0, QColor::fromRgbF(0, 0, 0, 1));
    gradient.setColorAt(0.5, QColor::fromRgbF(0, 0, 0, 0.7503576f));
    gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0));
    QPainterPath path;
    path.addRoundedRect(rect(), 4, 4);
    p.fillPath(path, gradient);
}

// --- WindowFrameController -----------------------------------------------------------

WindowFrameController::WindowFrameController(QWidget* parent, WindowMenuController* windowMenu)
    : QWidget(parent), windowMenu_(windowMenu ? windowMenu : &WindowMenuController::shared()) {
    setObjectName("windowFrame");
    backGradient = new BackGradient(this);
    backGradient->setObjectName("backGradient");
    backGradient->hide();
    gradientFrame = new GradientFrame(this);
    gradientFrame->setObjectName("windowOutline");
    gradientFrame->setTheme(TNColorTheme::green);
    gradientFrame->setFrameWidth(4.0);
    gradientFrame->setRadius(4.0);
    gradientFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
    backGradient->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Clicks go through to the overlay unless the details take them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

WindowFrameController::~WindowFrameController() {
    // The details panel is lent: it outlives this outline.
    releaseMenu();
}

bool WindowFrameController::embedded() const {
    return windowMenu_ && windowMenu_->parentWidget() == this && windowMenu_->isVisible();
}

void WindowFrameController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    gradientFrame->setGeometry(rect());
    backGradient->setGeometry(0, 0, width() / 2, height());
    if (embedded()) windowMenu_->setGeometry(backGradient->geometry());
}

void WindowFrameController::releaseMenu() {
    if (popover_) {
        popover_->hide();
        popover_->deleteLater();
    }
    if (windowMenu_ && (windowMenu_->parentWidget() == this || windowMenu_->parentWidget() == popover_)) {
        windowMenu_->hide();
        windowMenu_->setParent(nullptr);
    }
    popover_ = nullptr;
}

void WindowFrameController::hideWindowMenu() {
    backGradient->hide();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    releaseMenu();
}

void WindowFrameController::show(const mnemix::ActiveWindow& window) {
    if (!windowMenu_) return;
    releaseMenu();
    if (width() >= embedMinimum.width() && height() >= embedMinimum.height()) {
        backGradient->show();
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        windowMenu_->setParent(this);
        windowMenu_->setAttribute(Qt::WA_NoMousePropagation);
        windowMenu_->setGeometry(backGradient->geometry());
        windowMenu_->selectedWindow = window;
        windowMenu_->updateContent();
        windowMenu_->show();
        windowMenu_->raise();
        gradientFrame->raise();
        return;
    }
    backGradient->hide();
    auto* popup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
    popup->setObjectName("windowMenuPopover");
    popup->setAttribute(Qt::WA_TranslucentBackground);
    drawOpaqueShapeWithoutCompositor(
        popup, [](const QSize& size) { return roundedRectRegion(size, 8); }, QColor(30, 30, 36));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    windowMenu_->setParent(popup);
    layout->addWidget(windowMenu_);
    windowMenu_->selectedWindow = window;
    windowMenu_->updateContent();
    windowMenu_->show();
    const QSize size = windowMenu_->sizeHint();
    popup->resize(size);
    // Beside the outline's left edge, centred on it.
    const QPoint leftMiddle = mapToGlobal(QPoint(0, height() / 2));
    popup->move(leftMiddle.x() - size.width() - 8, leftMiddle.y() - size.height() / 2);
    popover_ = popup;
    popup->show();
}

// --- FrameWindowOverlay ----------------------------------------------------------------

FrameWindowOverlay::FrameWindowOverlay(QWidget* parent, WindowMenuController* windowMenu,
                                       mnemix::MainTimerFactory timers)
    : FrameOverlay(parent),
      debouncedUpdater_(
          activationDelay, [this] { updateHoverState(); }, std::move(timers)) {
    setObjectName("frameWindowOverlay");
    // Unlike the other overlays this one hovers and takes clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setMouseTracking(true);
    fullFrame_ = new GradientFrame(this);
    fullFrame_->setObjectName("fullFrame");
    fullFrame_->setTheme(TNColorTheme::green);
    fullFrame_->setFrameWidth(5.0);
    fullFrame_->setRadius(0);
    fullFrame_->setAttribute(Qt::WA_TransparentForMouseEvents);
    fullFrame_->hide();
    windowFrameController_ = new WindowFrameController(this, windowMenu);
    windowFrameController_->setGeometry(QRect());
    windowFrameController_->hide();
}

void FrameWindowOverlay::setFrameWindows(std::vector<mnemix::ActiveWindow> windows) {
    frameWindows_ = std::move(windows);
    if (windowIdx_ && *windowIdx_ >= frameWindows_.size()) windowIdx_.reset();
    updateWindowFrame();
    updateScaledBounds();
    updateHoverState();
}

void FrameWindowOverlay::updateScaledBounds() {
    scaledBounds_.clear();
    for (const auto& w : frameWindows_) scaledBounds_.push_back(w.bounds ? widgetRect(*w.bounds) : QRectF());
}

std::optional<QPointF> FrameWindowOverlay::pointer() const {
    if (!window() || !isVisible()) return std::nullopt;
    return QPointF(mapFromGlobal(QCursor::pos()));
}

void FrameWindowOverlay::updateHoveredWindow() {
    if (!isEnabled) return;
    // A picked window keeps its outline until it is let go.
    if (!isActive) {
        const auto at = pointer();
        windowIdx_ = at ? firstRectContaining(scaledBounds_, *at) : std::nullopt;
    }
    updateWindowFrame();
}

void FrameWindowOverlay::updateWindowFrame() {
    if (!windowIdx_ || *windowIdx_ >= scaledBounds_.size()) {
        windowFrameController_->setGeometry(QRect());
        return;
    }
    windowFrameController_->setGeometry(scaledBounds_[*windowIdx_].toRect());
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, this, [this, alive] {
        if (!alive.lock() || !hoveredAppChanged) return;
        const QString name = windowIdx_ && *windowIdx_ < frameWindows_.size()
                                 ? QString::fromStdString(frameWindows_[*windowIdx_].localizedName)
                                 : QStringLiteral("Unknown");
        hoveredAppChanged(QStringLiteral("Hovered app: ") + name);
    });
}

void FrameWindowOverlay::updateHoverState() {
    updateHoveredWindow();
    const auto at = pointer();
    const bool overWindow = at && windowIdx_ && *windowIdx_ < scaledBounds_.size() &&
                            firstRectContaining({scaledBounds_[*windowIdx_]}, *at);
    if (overWindow || (isActive && windowIdx_)) {
        if (!isEnabled) return;
        fullFrame_->hide();
        windowFrameController_->setVisible(canShow);
    } else if (!isActive && isEnabled) {
        fullFrame_->setVisible(canShow);
        windowFrameController_->hide();
    }
    if (fullFrame_->isVisible()) fullFrame_->raise();
}

void FrameWindowOverlay::updateWindowMenu() {
    if (windowIdx_ && *windowIdx_ < frameWindows_.size() && isActive && isEnabled)
        windowFrameController_->show(frameWindows_[*windowIdx_]);
    else
        windowFrameController_->hideWindowMenu();
}

void FrameWindowOverlay::isActiveDidChange() {
    canShow = isActive;
    if (isActive)
        debouncedUpdater_.call();
    else
        updateHoverState();
    updateWindowMenu();
    if (delegate) delegate->frameWindowOverlayDidChangeActive(this, isActive);
}

void FrameWindowOverlay::resizeEvent(QResizeEvent* event) {
    FrameOverlay::resizeEvent(event);
    fullFrame_->setGeometry(rect());
    updateScaledBounds();
    updateWindowFrame();
    updateHoverState();
}

void FrameWindowOverlay::mouseMoveEvent(QMouseEvent* event) {
    FrameOverlay::mouseMoveEvent(event);
    updateHoverState();
}

void FrameWindowOverlay::leaveEvent(QEvent* event) {
    FrameOverlay::leaveEvent(event);
    updateHoverState();
}

void FrameWindowOverlay::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled || event->button() != Qt::LeftButton) {
        FrameOverlay::mousePressEvent(event);
        return;
    }
    // Picking needs the window under the pointer right now.
    if (!isActive) updateHoveredWindow();
    isActive = !isActive;
    isActiveDidChange();
    updateHoverState();
}

}  // namespace tavrinox

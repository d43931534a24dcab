#include "OverlayPopup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QBitmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "ui/Theme.h"

namespace tavrinox {

namespace {

// Room under the bubble for its arrow.
constexpr double arrowHeight = 8;
constexpr int horizontalMargin = 14;
constexpr int verticalMargin = 8;

QRectF globalRect(QWidget* view) {
    return QRectF(QRect(view->mapToGlobal(QPoint(0, 0)), view->size()));
}

std::optional<QRectF> screenOf(QWidget* view) {
    QWidget* window = view->window();
    QScreen* screen = window && window->windowHandle() ? window->windowHandle()->screen() : nullptr;
    if (!screen) screen = QGuiApplication::screenAt(globalRect(view).center().toPoint());
    if (!screen) return std::nullopt;
    return QRectF(screen->geometry());
}

}  // namespace

PopupFrame popupFrame(PopupAnchor anchor, const QRectF& a, QSizeF size, const std::optional<QRectF>& screen) {
    const double w = size.width(), h = size.height();
    QPointF origin;
    switch (anchor) {
        case PopupAnchor::bottomCenter:
            origin = {a.center().x() - w / 2, a.top() - h};
            break;
        case PopupAnchor::bottomRight:
            origin = {a.right() - w, a.top() - h};
            break;
        case PopupAnchor::bottomLeft:
            origin = {a.left(), a.top() - h};
            break;
        case PopupAnchor::center:
            origin = {a.center().x() - w / 2, a.center().y() - h / 2};
            break;
        case PopupAnchor::bottomAuto:
            // The view's own origin (its bottom-left corner), unmoved.
            origin = {a.left(), a.bottom() - h};
            break;
    }
    PopupFrame result{QRectF(origin, size), false};
    if (!screen) return result;
    if (screen->right() < result.frame.right()) {
        result.frame.translate(screen->right() - result.frame.right() - popupScreenInset, 0);
        result.moved = true;
    } else if (result.frame.left() < 0) {
        result.frame.translate(popupScreenInset - result.frame.left(), 0);
        result.moved = true;
    }
    return result;
}

std::pair<PopupAnchor, PopupFrame> placePopup(PopupAnchor anchor, const QRectF& anchorRect, QSizeF size,
                                              const std::optional<QRectF>& screen) {
    if (anchor != PopupAnchor::bottomAuto) return {anchor, popupFrame(anchor, anchorRect, size, screen)};
    for (const auto tried : {PopupAnchor::bottomCenter, PopupAnchor::bottomLeft}) {
        const auto frame = popupFrame(tried, anchorRect, size, screen);
        if (!frame.moved) return {tried, frame};
    }
    return {PopupAnchor::bottomRight, popupFrame(PopupAnchor::bottomRight, anchorRect, size, screen)};
}

QPainterPath statusPopupShape(QSizeF size, PopupAnchor anchor, std::optional<double> anchorViewWidth) {
    const double W = size.width(), total = size.height(), H = total - arrowHeight;
    const double radius = std::min(H / 2, 20.0);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRoundedRect(QRectF(0, 0, W, H), radius, radius);
    if (anchorViewWidth) {
        double x = W / 2;
        if (anchor == PopupAnchor::bottomRight) x = W - *anchorViewWidth / 2;
        if (anchor == PopupAnchor::bottomLeft) x = *anchorViewWidth / 2;
        // y runs down here: the arrow's tip is the popup's bottom edge.
        path.moveTo(x - 7, total - arrowHeight);
        path.cubicTo(x - 14, total - 16, x - 1, total, x, total);
        path.cubicTo(x + 1, total, x + 14, total - 16, x + 7, total - arrowHeight);
        path.closeSubpath();
    }
    return path;
}

bool popupDarkLook(bool appLooksDark, bool timelineVisible) {
    return timelineVisible ? !appLooksDark : appLooksDark;
}

OverlayStatusPopup::OverlayStatusPopup(const QString& message, std::function<void()> action, bool darkLook)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      label_(new QLabel(this)),
      action_(std::move(action)),
      dark_(darkLook) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Pilvar status"));
    label_->setAlignment(Qt::AlignCenter);
    applyAppearance(this, dark_ ? Appearance::dark : Appearance::light);
    label_->setFont(systemFont(13, QFont::Medium));
    setMessage(message);
}

QString OverlayStatusPopup::message() const {
    return label_->text();
}

void OverlayStatusPopup::setMessage(const QString& message) {
    label_->setText(message);
    label_->adjustSize();
    const QSize text = label_->sizeHint();
    const int bubbleHeight = text.height() + 2 * verticalMargin;
    resize(text.width() + 2 * horizontalMargin, bubbleHeight + static_cast<int>(arrowHeight));
    label_->setGeometry(0, 0, width(), bubbleHeight);
    updateMask();
    update();
}

QPainterPath OverlayStatusPopup::shape() const {
    const std::optional<double> anchorWidth =
        anchorView_ ? std::optional<double>(anchorView_->width()) : std::nullopt;
    return statusPopupShape(size(), anchor_, anchorWidth);
}

void OverlayStatusPopup::updateMask() {
    if (size().isEmpty()) return;
    QBitmap bubble(size());
    bubble.fill(Qt::color0);
    QPainter p(&bubble);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawPath(shape());
    p.end();
    setMask(bubble);
}

void OverlayStatusPopup::showAt(const QRectF& frame) {
    const QRect target = frame.toRect();
    const bool wasVisible = isVisible();
    setGeometry(target);
    if (wasVisible) return;
    setWindowOpacity(0);
    show();
    // Fades in while rising 6 pixels.
    auto* group = new QParallelAnimationGroup(this);
    auto* fade = new QPropertyAnimation(this, "windowOpacity", group);
    fade->setDuration(200);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    auto* rise = new QPropertyAnimation(this, "pos", group);
    rise->setDuration(200);
    rise->setStartValue(target.topLeft() + QPoint(0, 6));
    rise->setEndValue(target.topLeft());
    group->addAnimation(fade);
    group->addAnimation(rise);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void OverlayStatusPopup::showRelativeTo(QWidget* view, PopupAnchor anchor) {
    anchorView_ = view;
    centredArea_.reset();
    const auto [used, frame] = placePopup(anchor, globalRect(view), size(), screenOf(view));
    anchor_ = used;
    updateMask();
    update();
    showAt(frame.frame);
}

void OverlayStatusPopup::showCentredOn(const QRectF& area) {
    anchorView_ = nullptr;
    centredArea_ = area;
    anchor_ = PopupAnchor::center;
    updateMask();
    showAt(popupFrame(PopupAnchor::center, area, size(), std::nullopt).frame);
}

void OverlayStatusPopup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(dark_ ? popoverBackground() : appearancePalette(Appearance::light).color(QPalette::Window));
    p.drawPath(shape());
}

void OverlayStatusPopup::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (!action_) {
        close();
        return;
    }
    setMessage(QStringLiteral("Ok!"));
    // Placed again for the shorter text, with the anchor it used.
    if (anchorView_)
        showRelativeTo(anchorView_, anchor_);
    else if (centredArea_)
        showCentredOn(*centredArea_);
    const auto action = std::exchange(action_, {});
    action();
    QTimer::singleShot(500, this, &QWidget::close);
}

}  // namespace tavrinox

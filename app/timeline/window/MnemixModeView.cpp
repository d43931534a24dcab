#include "timeline/window/MnemixModeView.h"

#include <QCoreApplication>
#include <QEvent>

namespace tavrinox {

MnemixModeView::MnemixModeView(QWidget* parent) : QWidget(parent) {
    resize(defaultWidth, defaultHeight);
    // X11 hands the click that activates a window to the widget under it as
    // well, so the first click always acts.
}

void MnemixModeView::setPlayer(QWidget* player) {
    player_ = player;
    setNeedsLayout();
}

void MnemixModeView::setNeedsLayout() {
    if (layoutPending_) return;
    layoutPending_ = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

bool MnemixModeView::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && layoutPending_) {
        layoutPending_ = false;
        layoutSubviews();
    }
    return QWidget::event(event);
}

void MnemixModeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void MnemixModeView::layoutSubviews() {
    if (!player_) return;
    const QRectF bounds(rect());
    const QRectF frame = delegate_ ? delegate_->playerFrame(bounds) : bounds;
    player_->setGeometry(frame.toRect());
    if (delegate_) delegate_->layoutOverlays(frame);
}

}  // namespace tavrinox

#include "history/views/WindowBoundsOverlayView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace mnemix::history {

WindowBoundsOverlayView::WindowBoundsOverlayView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void WindowBoundsOverlayView::paintEvent(QPaintEvent*) {
    const auto transform = overlayTransform(presentationSize, screenFrames, width());
    if (!transform) return;
    QPainter painter(this);
    painter.setBrush(Qt::NoBrush);
    for (const WindowBound& bound : windowBounds) {
        QPainterPath path;
        path.addRect(bound.frame);
        // The path is mapped, not the painter, so the line keeps its width.
        painter.setPen(QPen(bound.color, 1.0));
        painter.drawPath(transform->map(path));
    }
}

}  // namespace mnemix::history

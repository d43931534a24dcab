#include "tags/crop/FrameTagOverlay.h"

#include <QPainter>
#include <cmath>

#include "tags/crop/DrawView.h"

namespace tavrinox {

FrameTagOverlay::FrameTagOverlay(QWidget* parent) : FrameOverlay(parent) {}

QColor FrameTagOverlay::outlineColor() {
    return QColor::fromRgbF(0.9690641f, 0.22440064f, 0.0f, 0.8477938f);
}

void FrameTagOverlay::setCropRect(const QRectF& rect) {
    cropRect_ = rect;
    update();
}

void FrameTagOverlay::setDrawPath(std::optional<QPainterPath> path) {
    drawPath_ = std::move(path);
    update();
}

QRectF FrameTagOverlay::cropWidgetRect() const {
    const QRectF box = screenBBox();
    // A direction without a bounding box stays unscaled.
    const double fx = box.width() > 0 ? width() / box.width() : 1;
    const double fy = box.height() > 0 ? height() / box.height() : 1;
    // Whole points, halves away from zero; y up, so the top is measured
    // from the bottom.
    const double x = std::round(cropRect_.x() * fx), y = std::round(cropRect_.y() * fy);
    const double w = std::round(cropRect_.width() * fx), h = std::round(cropRect_.height() * fy);
    return QRectF(x, height() - y - h, w, h);
}

void FrameTagOverlay::paintEvent(QPaintEvent*) {
    const QRectF crop = cropWidgetRect();
    if (crop.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rest of the frame dims, so the tagged area stands out.
    QPainterPath outside;
    outside.addRect(rect());
    QPainterPath inside;
    inside.addRect(crop);
    painter.fillPath(outside.subtracted(inside), QColor(0, 0, 0, 90));
    // A 2 wide border inside the crop's frame, no fill.
    painter.setPen(QPen(outlineColor(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(crop.adjusted(1, 1, -1, -1));
    if (drawPath_ && !drawPath_->isEmpty() && cropRect_.width() > 0) {
        // The drawing's points are the crop's own, y up.
        const QRectF box = screenBBox();
        const double fx = box.width() > 0 ? width() / box.width() : 1;
        const double fy = box.height() > 0 ? height() / box.height() : 1;
        QTransform toWidget;
        toWidget.translate(crop.left(), crop.bottom());
        toWidget.scale(fx, -fy);
        // The pen's orange, 10 wide at the recorded size.
        strokeDrawing(painter, toWidget.map(*drawPath_), crop.width() / cropRect_.width() * 10);
    }
}

}  // namespace tavrinox

#include "timeline/overlays/FrameTagOverlay.h"

#include <QPainter>

#include "tags/crop/DrawView.h"

namespace tavrinox {

FrameTagOverlay::FrameTagOverlay(QWidget* parent) : FrameOverlay(parent) {}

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
    if (!(box.width() > 0 && box.height() > 0)) return {};
    const double fx = width() / box.width();
    const double fy = height() / box.height();
    return QRectF(cropRect_.x() * fx, height() - (cropRect_.y() + cropRect_.height()) * fy,
                  cropRect_.width() * fx, cropRect_.height() * fy);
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
    const QColor accent = QColor::fromRgbF(0.227f, 0.867f, 0.667f, 1.0f);
    painter.setPen(QPen(accent, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(crop.adjusted(-1.5, -1.5, 1.5, 1.5));
    if (drawPath_ && !drawPath_->isEmpty() && cropRect_.width() > 0 && cropRect_.height() > 0) {
        // The drawing's points are the crop's own, y up.
        const QRectF box = screenBBox();
        QTransform toWidget;
        toWidget.translate(crop.left(), crop.bottom());
        toWidget.scale(width() / box.width(), -height() / box.height());
        // The pen's orange, 10 wide at the recorded size.
        strokeDrawing(painter, toWidget.map(*drawPath_), 10 * width() / box.width());
    }
}

}  // namespace tavrinox

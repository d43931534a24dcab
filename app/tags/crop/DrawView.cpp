#include "tags/crop/DrawView.h"

#include <QMouseEvent>
#include <QPainter>

namespace tavrinox {

void strokeDrawing(QPainter& painter, const QPainterPath& path, double width) {
    painter.setRenderHint(QPainter::Antialiasing);
    // The platform's orange.
    painter.setPen(
        QPen(QColor::fromRgbF(1.0f, 0.5f, 0.0f), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

DrawDisplayView::DrawDisplayView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

double DrawDisplayView::lineWidth() const {
    return sourceWidth > 0 ? width() / sourceWidth * 10 : 10;
}

void DrawDisplayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    strokeDrawing(painter, path, lineWidth());
}

void DrawView::mousePressEvent(QMouseEvent* event) {
    path.moveTo(event->position());
    update();
}

void DrawView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    path.lineTo(event->position());
    update();
}

}  // namespace tavrinox

#include "tour/TourContactPoint.h"

#include <QLinearGradient>
#include <QPainter>

namespace tavrinox {

TourContactPoint::TourContactPoint(QWidget* parent) : QWidget(parent) {
    setObjectName("tourContactPoint");
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TourContactPoint::rebuildLayers() {
    // The previous pair goes first, so redraws never pile layers up.
    layers_.clear();
    const QRectF bounds(rect());
    QColor ringStart = bcgColor1, ringEnd = bcgColor2;
    ringStart.setAlphaF(ringStart.alphaF() * float(borderColorAlpha));
    ringEnd.setAlphaF(ringEnd.alphaF() * float(borderColorAlpha));
    layers_.push_back({bounds, ringStart, ringEnd});
    const double side = bounds.width() - 2 * borderWidth;
    layers_.push_back({QRectF(borderWidth, borderWidth, side, side), bcgColor1, bcgColor2});
}

void TourContactPoint::paintEvent(QPaintEvent*) {
    rebuildLayers();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The disc lies below the ring, as the lowest layer.
    for (auto it = layers().rbegin(); it != layers().rend(); ++it) {
        QLinearGradient gradient(it->frame.topLeft(), it->frame.bottomRight());
        gradient.setColorAt(0, it->start);
        gradient.setColorAt(1, it->end);
        painter.setBrush(gradient);
        painter.drawEllipse(it->frame);
    }
}

}  // namespace tavrinox

#include "menubar/OverlayActivityIndicator.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

namespace tavrinox {

OverlayActivityIndicator::OverlayActivityIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OverlayActivityIndicator"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    updateColors();
    hide();
}

void OverlayActivityIndicator::startAnimating() {
    if (isAnimating()) return;
    updateColors();
    clock_.start();
    timer_.start();
    show();
}

void OverlayActivityIndicator::stopAnimating() {
    timer_.stop();
    hide();
}

void OverlayActivityIndicator::updateColors() {
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    if (dark) {
        ring_ = QColor(85, 221, 199);
        ring_.setAlphaF(0.9f);
        underRing_ = QColor(255, 255, 255);
        underRing_.setAlphaF(0.1f);
    } else {
        ring_ = QColor::fromRgbF(0.23633306f, 0.61446595f, 0.5514438f, 0.9f);
        underRing_ = QColor(0, 0, 0);
        underRing_.setAlphaF(0.1f);
    }
    update();
}

void OverlayActivityIndicator::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) updateColors();
    QWidget::changeEvent(event);
}

void OverlayActivityIndicator::paintEvent(QPaintEvent*) {
    if (!isAnimating()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = lineWidth / 2.0 + 0.5;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(underRing_, lineWidth));
    painter.drawEllipse(ring);

    // The stroke's end runs round in the first half of the cycle, its start
    // follows in the second; the whole ring turns once per cycle.
    const double t = std::fmod(clock_.elapsed() / 1000.0, cycleSeconds) / (cycleSeconds / 2);
    const double end = std::min(t, 1.0);
    const double start = std::max(t - 1.0, 0.0);
    if (end <= start) return;
    const double turn = t / 2 * 360.0;
    painter.setPen(QPen(ring_, lineWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles run counter-clockwise in 1/16 degrees; the stroke runs
    // clockwise from the top.
    const int from = static_cast<int>((90.0 - start * 360.0 - turn) * 16);
    const int span = static_cast<int>(-(end - start) * 360.0 * 16);
    painter.drawArc(ring, from, span);
}

}  // namespace tavrinox

#include "ui/GradientFrame.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

namespace tavrinox {

GradientFrame::GradientFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GradientFrame::setTheme(TNColorTheme theme) {
    theme_ = theme;
    update();
}

void GradientFrame::setFrameWidth(double width) {
    width_ = width;
    update();
}

void GradientFrame::setRadius(double radius) {
    radius_ = radius;
    update();
}

QPainterPath GradientFrame::ringPath(const QSizeF& size, double width, double radius) {
    const QRectF bounds(QPointF(0, 0), size);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    const double r = std::clamp(radius, 0.0, std::min(size.width(), size.height()) / 2);
    if (r > 0)
        path.addRoundedRect(bounds, r, r);
    else
        path.addRect(bounds);
    if (width <= 0) return path;
    const QRectF inner = bounds.adjusted(width, width, -width, -width);
    // A frame as thick as half the view leaves no inner rectangle.
    if (inner.width() <= 0 || inner.height() <= 0) return path;
    if (inner.height() < 4 || inner.width() < 4)
        path.addRect(inner);
    else
        path.addRoundedRect(inner, 2, 2);
    return path;
}

void GradientFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    const QRectF bounds(rect());
    const auto [first, second] = colors(theme_);
    // (0, 0) to (1, 1) of the y-up unit square: lower-left to upper-right.
    QLinearGradient gradient(bounds.bottomLeft(), bounds.topRight());
    gradient.setColorAt(0, first);
    gradient.setColorAt(1, second);
    painter.fillPath(ringPath(bounds.size(), width_, radius_), gradient);
}

}  // namespace tavrinox

#include "timeline/strip/MnemixIntervalGraph.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tavrinox {

namespace stripcolors {
QColor barGrey() {
    return {151, 151, 167};
}
QColor gradientStart() {
    return {64, 209, 255};
}
QColor gradientEnd() {
    return {124, 247, 158};
}
QColor tickGrey() {
    return {124, 124, 124};
}
QColor legendGrey(bool selected) {
    QColor c(241, 241, 241);
    c.setAlphaF(selected ? 1.0 : 0.6);
    return c;
}
QColor daylightWhite() {
    QColor c(255, 255, 255);
    c.setAlphaF(0.15);
    return c;
}
QBrush gradient(const QRectF& rect) {
    // Interpolated in the unit square of the layer, as a gradient layer
    // does: the unit square maps onto `rect` with y pointing up.
    QLinearGradient g(0, 0, 1, 1);
    g.setColorAt(0, gradientStart());
    g.setColorAt(1, gradientEnd());
    QBrush brush(g);
    brush.setTransform(QTransform(rect.width(), 0, 0, -rect.height(), rect.left(), rect.bottom()));
    return brush;
}
}  // namespace stripcolors

MnemixIntervalGraph::MnemixIntervalGraph(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
}

double MnemixIntervalGraph::ringInset(double barWidth) {
    if (barWidth > 8) return 1.5;
    if (barWidth >= 4) return 1;
    return 0.5;
}

void MnemixIntervalGraph::redraw() {
    activePath_ = faintPath_ = maskPath_ = QPainterPath();
    maskPath_.setFillRule(Qt::OddEvenFill);
    barRanges_.clear();
    geometry_ = Geometry();
    const double W = width(), H = height();
    if (bars.empty() || W <= 0 || H <= 0) {
        update();
        return;
    }
    const double g = static_cast<double>(bars.size());
    const double bw = std::floor(std::max(2.0, W / (1.5 * g + 0.5)) * 2) * 0.5;
    const double s = bars.size() < 2 ? 0 : std::floor(std::floor(W - g * bw) / (g - 1) * 2) * 0.5;
    const double total = (g - 1) * s + g * bw;
    const double xMargin = (W - total) * 0.5;
    const double radius = bw >= 4 ? 2 : 1;
    const double inset = ringInset(bw);
    geometry_ = {bw, s, xMargin, radius, {}};
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& bar = bars[i];
        const double x = static_cast<double>(i) * (bw + s) + xMargin;
        const double h = std::max(4.0, std::round(bar.value * H) + 2);
        // From 2 points below the bottom edge up: the lower corners are cut
        // off and a full bar reaches the top.
        const QRectF rect(x, H + 2 - h, bw, h);
        geometry_.barRects.push_back(rect);
        barRanges_.emplace_back(x, x + bw);
        QPainterPath shape;
        shape.addRoundedRect(rect, radius, radius);
        switch (bar.type) {
            case BarType::active:
                activePath_.addPath(shape);
                break;
            case BarType::inactive:
                faintPath_.addPath(shape);
                break;
            case BarType::outlined:
                faintPath_.addPath(shape);
                maskPath_.addPath(shape);
                maskPath_.addRect(rect.adjusted(inset, inset, -inset, -inset));
                break;
            case BarType::highlighted:
                maskPath_.addPath(shape);
                break;
        }
    }
    update();
    if (delegate) delegate->graphDidLayoutBars(xMargin, bw, s);
}

void MnemixIntervalGraph::paintEvent(QPaintEvent*) {
    if (activePath_.isEmpty() && faintPath_.isEmpty() && maskPath_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillPath(activePath_, stripcolors::barGrey());
    p.setOpacity(0.15);
    p.fillPath(faintPath_, stripcolors::barGrey());
    p.setOpacity(1);
    if (!gradientLayer_) gradientLayer_ = stripcolors::gradient(rect());
    gradientLayer_->setTransform(QTransform(width(), 0, 0, -height(), 0, height()));
    p.fillPath(maskPath_, *gradientLayer_);
}

void MnemixIntervalGraph::resizeEvent(QResizeEvent*) {
    redraw();
}

void MnemixIntervalGraph::mousePressEvent(QMouseEvent* event) {
    // The item under the graph selects itself on the press; the release
    // comes back here from it.
    event->ignore();
}

void MnemixIntervalGraph::mouseReleaseEvent(QMouseEvent* event) {
    const double x = event->position().x();
    for (std::size_t i = 0; i < barRanges_.size() && i < bars.size(); ++i) {
        if (x >= barRanges_[i].first && x <= barRanges_[i].second && bars[i].type == BarType::outlined) {
            if (delegate) delegate->graphDidClickBar(static_cast<int>(i));
            return;
        }
    }
}

}  // namespace tavrinox

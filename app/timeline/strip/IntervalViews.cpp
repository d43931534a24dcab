#include "timeline/strip/IntervalViews.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "timeline/strip/MnemixIntervalGraph.h"
#include "timeline/utilities/DropShadow.h"

namespace tavrinox {

QRectF fromBottom(double x, double y, double width, double height, double parentHeight) {
    return {x, parentHeight - y - height, width, height};
}

namespace {

void decorative(QWidget* view) {
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setAttribute(Qt::WA_NoSystemBackground);
}

}  // namespace

MnemixIntervalScale::MnemixIntervalScale(QWidget* parent) : QWidget(parent) {
    decorative(this);
}

std::vector<double> MnemixIntervalScale::tickXs() const {
    std::vector<double> xs;
    if (count <= 0 || barWidth <= 0) return xs;
    const double step = (width() - 2 * xMargin + spacing) / count;
    for (int i = 0; i < count; ++i) xs.push_back(std::round((i * step + xMargin - spacing * 0.5) * 2) / 2);
    return xs;
}

void MnemixIntervalScale::paintEvent(QPaintEvent*) {
    const auto xs = tickXs();
    if (xs.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(stripcolors::tickGrey(), 1));
    for (double x : xs) p.drawLine(QPointF(x, height()), QPointF(x, 0));
}

MnemixIntervalDaylight::MnemixIntervalDaylight(QWidget* parent) : QWidget(parent) {
    decorative(this);
}

QPainterPath MnemixIntervalDaylight::hill() const {
    const double mx = width() / 2.0, my = height() / 2.0;
    // The right end is the frame's right edge in the parent, so the hill
    // runs a little past a view that does not sit at x 0.
    const double R = geometry().right() + 1;
    const double H = height();
    auto up = [H](double x, double y) { return QPointF(x, H - y); };
    QPainterPath path(up(0, 0));
    path.cubicTo(up(0.5 * mx, 0), up(0.5 * mx, 1.5 * my), up(mx, 1.5 * my));
    path.cubicTo(up(1.5 * mx, 1.5 * my), up(1.5 * mx, 0), up(R, 0));
    path.lineTo(up(0, 0));
    return path;
}

void MnemixIntervalDaylight::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(hill(), stripcolors::daylightWhite());
}

MnemixIntervalFrame::MnemixIntervalFrame(QWidget* parent) : QWidget(parent) {
    decorative(this);
}

std::optional<QPainterPath> MnemixIntervalFrame::mask() const {
    if (!(width() > 9 && height() > 9)) return std::nullopt;
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    const QRectF bounds = rect();
    ring.addRect(bounds);
    ring.addRoundedRect(bounds.adjusted(3, 3, -3, -3), 1.5, 1.5);
    return ring;
}

void MnemixIntervalFrame::paintEvent(QPaintEvent*) {
    const auto ring = mask();
    if (!ring) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect(), 3, 3);
    p.setClipPath(clip);
    p.setOpacity(0.7);
    p.fillPath(*ring, stripcolors::gradient(rect()));
}

MnemixContainerView::MnemixContainerView(QWidget* parent) : QWidget(parent) {
    applyDropShadow(this);
}

void MnemixContainerView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

}  // namespace tavrinox

#include "ui/GeometryUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavrinox {

namespace {

double truncated(double v) {
    return static_cast<double>(static_cast<std::int64_t>(v));
}

}  // namespace

QRectF integerRect(const QRectF& rect, double outsetBy) {
    return {truncated(rect.x() - outsetBy), truncated(rect.y() - outsetBy),
            truncated(rect.width() + 2 * outsetBy), truncated(rect.height() + 2 * outsetBy)};
}

QRectF clamped(const QRectF& rect, const QRectF& to) {
    auto clamp = [](double v, double lo, double hi) { return std::min(std::max(v, lo), hi); };
    const double minX = clamp(rect.left(), to.left(), to.right());
    const double maxX = clamp(rect.right(), to.left(), to.right());
    const double minY = clamp(rect.top(), to.top(), to.bottom());
    const double maxY = clamp(rect.bottom(), to.top(), to.bottom());
    return {minX, minY, maxX - minX, maxY - minY};
}

QRectF boundingRect(const std::vector<QRectF>& of) {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (const QRectF& r : of) {
        minX = std::min(minX, r.left());
        minY = std::min(minY, r.top());
        maxX = std::max(maxX, r.right());
        maxY = std::max(maxY, r.bottom());
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

BezierPath BezierPath::roundedRect(const QRectF& rect, double xRadius, double yRadius) {
    BezierPath path;
    const double rx = std::min(xRadius, rect.width() / 2), ry = std::min(yRadius, rect.height() / 2);
    // A quarter ellipse from cubic curves: control points at 0.5523 of the radius.
    constexpr double k = 0.5522847498;
    const double l = rect.left(), r = rect.right(), t = rect.top(), b = rect.bottom();
    path.moveTo({l + rx, t});
    path.lineTo({r - rx, t});
    path.curveTo({r, t + ry}, {r - rx + k * rx, t}, {r, t + ry - k * ry});
    path.lineTo({r, b - ry});
    path.curveTo({r - rx, b}, {r, b - ry + k * ry}, {r - rx + k * rx, b});
    path.lineTo({l + rx, b});
    path.curveTo({l, b - ry}, {l + rx - k * rx, b}, {l, b - ry + k * ry});
    path.lineTo({l, t + ry});
    path.curveTo({l + rx, t}, {l, t + ry - k * ry}, {l + rx - k * rx, t});
    path.closePath();
    return path;
}

void BezierPath::moveTo(QPointF p) {
    elements_.push_back({ElementType::moveTo, {p}});
}
void BezierPath::lineTo(QPointF p) {
    elements_.push_back({ElementType::lineTo, {p}});
}
void BezierPath::curveTo(QPointF end, QPointF control1, QPointF control2) {
    elements_.push_back({ElementType::curveTo, {control1, control2, end}});
}
void BezierPath::quadraticCurveTo(QPointF end, QPointF control) {
    elements_.push_back({ElementType::quadraticCurveTo, {control, end}});
}
void BezierPath::closePath() {
    elements_.push_back({ElementType::closePath, {}});
}

BezierPath BezierPath::scaled(double x, double y) const {
    BezierPath copy = *this;
    if (x == 1 && y == 1) return copy;
    for (Element& e : copy.elements_)
        for (QPointF& p : e.points) p = {p.x() * x, p.y() * y};
    return copy;
}

BezierPath BezierPath::scaled(double by) const {
    return by == 1 ? *this : scaled(by, by);
}

QPainterPath BezierPath::cgPath() const {
    QPainterPath path;
    // Whether a line or curve was added since the last close (or at all).
    bool openDrawing = false;
    ElementType last = ElementType::closePath;
    for (const Element& e : elements_) {
        last = e.type;
        switch (e.type) {
            case ElementType::moveTo:
                path.moveTo(e.points[0]);
                break;
            case ElementType::lineTo:
                path.lineTo(e.points[0]);
                openDrawing = true;
                break;
            case ElementType::curveTo:
                path.cubicTo(e.points[0], e.points[1], e.points[2]);
                openDrawing = true;
                break;
            case ElementType::closePath:
                path.closeSubpath();
                openDrawing = false;
                break;
            case ElementType::quadraticCurveTo:
                break;
        }
    }
    if (elements_.empty()) return path;
    switch (last) {
        case ElementType::lineTo:
        case ElementType::curveTo:
            path.closeSubpath();
            break;
        case ElementType::moveTo:
        case ElementType::quadraticCurveTo:
            if (openDrawing) path.closeSubpath();
            break;
        case ElementType::closePath:
            break;
    }
    return path;
}

}  // namespace tavrinox

#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <vector>

namespace tavrinox {

// Rectangle and path helpers shared by the timeline's controls, tagging, the
// tag browser, the OCR window, the menu bar and the tour. Rectangles are
// (x, y, width, height) with x and y their smallest coordinates.

// The rectangle grown by `amount` on every side, each of its four numbers
// then cut toward zero to a whole number. For finite rectangles of screen or
// image size.
QRectF integerRect(const QRectF& rect, double outsetBy);

// Each edge moved into `bounds`; a rectangle wholly outside collapses onto
// the nearest edge of `bounds` with no width or height.
QRectF clamped(const QRectF& rect, const QRectF& to);

// The smallest rectangle holding all of them and the origin (the combined
// rectangle of the recorded screens always reaches back to it); the zero
// rectangle for none.
QRectF boundingRect(const std::vector<QRectF>& of);

// A Bézier path as the elements it was built from, with explicit closes,
// which QPainterPath does not keep.
class BezierPath {
public:
    enum class ElementType { moveTo, lineTo, curveTo, closePath, quadraticCurveTo };
    struct Element {
        ElementType type;
        // One point (moveTo, lineTo), the control points then the end point
        // (curveTo: three, quadraticCurveTo: two), none for closePath.
        std::vector<QPointF> points;
        bool operator==(const Element&) const = default;
    };

    // A rectangle with elliptic corners of radii (xRadius, yRadius), one
    // closed subpath.
    static BezierPath roundedRect(const QRectF& rect, double xRadius, double yRadius);

    void moveTo(QPointF p);
    void lineTo(QPointF p);
    void curveTo(QPointF end, QPointF control1, QPointF control2);
    void quadraticCurveTo(QPointF end, QPointF control);
    void closePath();

    const std::vector<Element>& elements() const { return elements_; }

    // A copy scaled by (x, y); the same path when both factors are 1.
    BezierPath scaled(double x, double y) const;
    BezierPath scaled(double by) const;

    // The path to draw: moves, lines, cubic curves and closes as given,
    // other elements skipped. It always ends closed: after a last line or
    // curve its subpath is closed, after a last move (or skipped element)
    // it is closed when a line or curve came after the last close, and
    // after a last close nothing is added.
    QPainterPath cgPath() const;

private:
    std::vector<Element> elements_;
};

}  // namespace tavrinox

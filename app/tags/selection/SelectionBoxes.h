#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace tavrinox {

// The pixel extent of one connected component: columns and rows of the
// buffer, rows from its first row, all inclusive.
struct Bounds {
    int minX = 0;
    int minY = 0;
    int maxX = 0;
    int maxY = 0;
    bool operator==(const Bounds&) const = default;
};

// The components of the dark pixels (below 127) of a one-byte-per-pixel
// image, four-neighbour connected; in no defined order.
std::vector<Bounds> componentBounds(const QImage& grey);

// Normalised rectangles (0...1, origin lower left) scaled by a width and a
// height.
std::vector<QRectF> screenRects(const std::vector<QRectF>& of, double width, double height);

// Component bounds of a buffer `bufferSize` pixels large in points of a
// screen `screenWidth` wide, y up: one scale for both axes.
std::vector<QRectF> contentRects(const std::vector<Bounds>& bounds, QSize bufferSize, double screenWidth);

// Content boxes that neither repeat a text box or a rectangle nor are too
// large or too small for a screen of `screen` points.
std::vector<QRectF> filterContentBoxes(const std::vector<QRectF>& boxes,
                                       const std::vector<QRectF>& rectangles,
                                       const std::vector<QRectF>& textBoxes, QSizeF screen);

// The three kinds of boxes found on a screen, in the view's points (y up),
// and the two questions the selection asks of them.
struct SelectionBoxes {
    std::vector<QRectF> textBoxes;
    std::vector<QRectF> objects;
    std::vector<QRectF> rectangles;

    // The first text box around the point; else the smallest content box
    // around it; else the smallest rectangle. Equal areas: the earlier one.
    std::optional<QRectF> box(const QPointF& at) const;
    // The rectangle grown to the union with every box that intersects it
    // as given (not as grown).
    QRectF snap(const QRectF& rect) const;
};

}  // namespace tavrinox

#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace tavrinox {

// The side of a view whose corners are rounded; the others stay square.
enum class RoundedSide { none, left, right, top, bottom, bottomLeft };

// The rounded rectangle (radius r) that covers a view of `size` and reaches
// r past it where the corners must stay square, so only the named side
// shows round corners; none for `none`. y runs down: `top` reaches past the
// bottom edge.
std::optional<QRectF> roundedSideRect(QSizeF size, RoundedSide side, double radius);
// That rectangle's outline, clipped by the view's bounds when drawn.
std::optional<QPainterPath> roundedSidePath(QSizeF size, RoundedSide side, double radius);

// The size times `factor`, then grown in proportion until its width and
// then its height reach `minimum`, then shrunk in proportion until its
// width and then its height fit `maximum`.
QSizeF scaledSize(QSizeF size, double factor, std::optional<QSizeF> minimum = std::nullopt,
                  std::optional<QSizeF> maximum = std::nullopt);

}  // namespace tavrinox

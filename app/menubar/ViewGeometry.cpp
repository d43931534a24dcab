#include "menubar/ViewGeometry.h"

namespace tavrinox {

std::optional<QRectF> roundedSideRect(QSizeF size, RoundedSide side, double r) {
    const double w = size.width(), h = size.height();
    switch (side) {
        case RoundedSide::none:
            return std::nullopt;
        case RoundedSide::left:
            return QRectF(0, 0, w + r, h);
        case RoundedSide::right:
            return QRectF(-r, 0, w + r, h);
        case RoundedSide::top:
            return QRectF(0, 0, w, h + r);
        case RoundedSide::bottom:
            return QRectF(0, -r, w, h + r);
        case RoundedSide::bottomLeft:
            return QRectF(0, -r, w + r, h + r);
    }
    return std::nullopt;
}

std::optional<QPainterPath> roundedSidePath(QSizeF size, RoundedSide side, double radius) {
    const auto rect = roundedSideRect(size, side, radius);
    if (!rect) return std::nullopt;
    QPainterPath path;
    path.addRoundedRect(*rect, radius, radius);
    return path;
}

QSizeF scaledSize(QSizeF size, double factor, std::optional<QSizeF> minimum, std::optional<QSizeF> maximum) {
    QSizeF s = size * factor;
    if (minimum) {
        if (s.width() > 0 && s.width() < minimum->width()) s *= minimum->width() / s.width();
        if (s.height() > 0 && s.height() < minimum->height()) s *= minimum->height() / s.height();
    }
    if (maximum) {
        if (s.width() > maximum->width()) s *= maximum->width() / s.width();
        if (s.height() > maximum->height()) s *= maximum->height() / s.height();
    }
    return s;
}

}  // namespace tavrinox

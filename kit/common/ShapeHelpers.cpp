#include "common/ShapeHelpers.h"

namespace mnemix {

QPainterPath rounded(const QRectF& rect, Corners roundedCorners, double cornerRadius) {
    // Qt's y grows downward: the visual bottom is rect.bottom() (maxY).
    // Qt's arc angles count counter-clockwise as seen on screen, like the
    // drawing-coordinate angles of a y-up system, so they carry over as is.
    const double r = cornerRadius;
    const double minX = rect.left(), maxX = rect.right();
    const double top = rect.top(), bottom = rect.bottom();
    const QSizeF arcSize(2 * r, 2 * r);
    QPainterPath path;

    // Qt leaves out an arc of radius 0; the lines around it keep the outline.
    auto arcFrom = [&](QPointF center, double startDegrees) {
        path.arcTo(QRectF(center - QPointF(r, r), arcSize), startDegrees, 90);
    };

    if (roundedCorners.contains(Corners::bottomRight)) {
        path.moveTo(maxX - r, bottom);
        arcFrom({maxX - r, bottom - r}, -90);
    } else {
        path.moveTo(maxX, bottom);
    }
    if (roundedCorners.contains(Corners::topRight)) {
        path.lineTo(maxX, top + r);
        arcFrom({maxX - r, top + r}, 0);
    } else {
        path.lineTo(maxX, top);
    }
    if (roundedCorners.contains(Corners::topLeft)) {
        path.lineTo(minX + r, top);
        arcFrom({minX + r, top + r}, 90);
    } else {
        path.lineTo(minX, top);
    }
    if (roundedCorners.contains(Corners::bottomLeft)) {
        path.lineTo(minX, bottom - r);
        arcFrom({minX + r, bottom - r}, 180);
    } else {
        path.lineTo(minX, bottom);
    }
    path.closeSubpath();
    return path;
}

}  // namespace mnemix

#include "ui/StretchableImage.h"

#include <QPainter>
#include <algorithm>

namespace tavrinox {

namespace {

void fill(QPainter& p, const QImage& image, const QRectF& source, const QRectF& target, bool tile) {
    if (source.width() <= 0 || source.height() <= 0 || target.width() <= 0 || target.height() <= 0) return;
    if (!tile) {
        p.drawImage(target, image, source);
        return;
    }
    // Whole copies from the top-left, the last one cut.
    p.save();
    p.setClipRect(target, Qt::IntersectClip);
    for (double y = target.top(); y < target.bottom(); y += source.height())
        for (double x = target.left(); x < target.right(); x += source.width())
            p.drawImage(QRectF(QPointF(x, y), source.size()), image, source);
    p.restore();
}

}  // namespace

void StretchableImage::draw(QPainter& p, const QRectF& target) const {
    if (image.isNull() || target.isEmpty()) return;
    const double w = image.width(), h = image.height();
    double l = capInsets.left(), r = capInsets.right(), t = capInsets.top(), b = capInsets.bottom();
    // Caps that do not fit the target share it in proportion.
    if (l + r > target.width()) {
        const double k = target.width() / (l + r);
        l *= k, r *= k;
    }
    if (t + b > target.height()) {
        const double k = target.height() / (t + b);
        t *= k, b *= k;
    }
    const double sl = capInsets.left(), sr = capInsets.right(), st = capInsets.top(), sb = capInsets.bottom();
    const double xs[] = {0, sl, w - sr, w};
    const double ys[] = {0, st, h - sb, h};
    const double xt[] = {target.left(), target.left() + l, target.right() - r, target.right()};
    const double yt[] = {target.top(), target.top() + t, target.bottom() - b, target.bottom()};
    const bool tile = resizingMode == ResizingMode::tile;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF source(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1]));
            const QRectF dest(QPointF(xt[col], yt[row]), QPointF(xt[col + 1], yt[row + 1]));
            // Corners keep their size; only stretched parts may tile.
            const bool corner = col != 1 && row != 1;
            fill(p, image, source, dest, tile && !corner);
        }
    }
}

}  // namespace tavrinox

#pragma once

#include <QImage>
#include <QMarginsF>
#include <QRectF>

class QPainter;

namespace tavrinox {

// An image drawn into any rectangle by nine parts: the corners inside the
// cap insets keep their size, the edges stretch (or tile) along their side
// and the centre fills the rest. What a layer's stretchable contents and an
// image with cap insets do on the Mac; Qt has no such painter.
struct StretchableImage {
    enum class ResizingMode { stretch, tile };

    QImage image;
    QMarginsF capInsets;
    ResizingMode resizingMode = ResizingMode::stretch;

    bool isNull() const { return image.isNull(); }
    // Draws into `target` (widget coordinates) with the painter's opacity.
    // Caps larger than the target are cut down in proportion.
    void draw(QPainter& painter, const QRectF& target) const;
};

}  // namespace tavrinox

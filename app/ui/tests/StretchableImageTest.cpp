#include <gtest/gtest.h>

#include <QPainter>

#include "ui/StretchableImage.h"

using namespace tavrinox;

namespace {

// A 6 by 6 source: red corners 2 wide, green edges, blue centre, with one
// white dot in the top edge's second column for tiling to repeat.
QImage source() {
    QImage image(6, 6, QImage::Format_ARGB32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool edgeX = x < 2 || x >= 4, edgeY = y < 2 || y >= 4;
            image.setPixelColor(x, y, edgeX && edgeY ? Qt::red : (edgeX || edgeY ? Qt::green : Qt::blue));
        }
    image.setPixelColor(3, 0, Qt::white);
    return image;
}

QImage drawn(const StretchableImage& s, QSize size) {
    QImage out(size, QImage::Format_ARGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    s.draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    return out;
}

}  // namespace

TEST(StretchableImage, CornersKeepTheirSizeEdgesStretchOrTile) {
    const StretchableImage stretch{source(), QMarginsF(2, 2, 2, 2), StretchableImage::ResizingMode::stretch};
    QImage out = drawn(stretch, {40, 20});
    // Corners stay 2 by 2.
    EXPECT_EQ(out.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(38, 18), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(2, 1), QColor(Qt::green));
    EXPECT_EQ(out.pixelColor(1, 2), QColor(Qt::green));
    // The centre fills the rest.
    EXPECT_EQ(out.pixelColor(20, 10), QColor(Qt::blue));
    // Stretched, the top edge's dot spreads over its right half.
    EXPECT_EQ(out.pixelColor(30, 0), QColor(Qt::white));
    EXPECT_EQ(out.pixelColor(10, 0), QColor(Qt::green));

    // Tiled, it repeats every 2 points along the edge.
    const StretchableImage tile{source(), QMarginsF(2, 2, 2, 2), StretchableImage::ResizingMode::tile};
    out = drawn(tile, {40, 20});
    EXPECT_EQ(out.pixelColor(3, 0), QColor(Qt::white));
    EXPECT_EQ(out.pixelColor(5, 0), QColor(Qt::white));
    EXPECT_EQ(out.pixelColor(4, 0), QColor(Qt::green));
    EXPECT_EQ(out.pixelColor(38, 18), QColor(Qt::red));

    // Only a bottom cap (the time scale's background): the bottom 2 points
    // keep their height however tall the target.
    const StretchableImage bottom{source(), QMarginsF(0, 0, 0, 2), StretchableImage::ResizingMode::stretch};
    out = drawn(bottom, {30, 60});
    EXPECT_EQ(out.pixelColor(0, 58), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(15, 59), QColor(Qt::green));
    EXPECT_NE(out.pixelColor(15, 56), QColor(Qt::green));

    // Caps larger than the target share it.
    out = drawn(stretch, {2, 2});
    EXPECT_EQ(out.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(1, 1), QColor(Qt::red));
}

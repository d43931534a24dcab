#include <gtest/gtest.h>

#include <QPainter>
#include <vector>

#include "common/ImageHelpers.h"
#include "common/ShapeHelpers.h"

using namespace mnemix;

namespace {

QImage filled(int w, int h, QColor color, QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    QImage image(w, h, format);
    image.fill(color);
    return image;
}

// Left half `left`, right half `right`.
QImage halves(int w, int h, QColor left, QColor right) {
    QImage image = filled(w, h, right);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(0, 0, w / 2, h, left);
    return image;
}

}  // namespace

TEST(Thumbnail, BoundsTheLongerSideAndKeepsAspect) {
    struct Case {
        int w, h, size, expectW, expectH;
    };
    const std::vector<Case> cases = {
        {4000, 2000, 400, 400, 200}, {2000, 4000, 400, 200, 400},
        {1000, 333, 100, 100, 33},   {300, 100, 400, 300, 100},  // never enlarged
        {400, 400, 400, 400, 400},   {5000, 10, 100, 100, 1},    // never below one pixel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " @" << c.size);
        auto thumb = thumbnail(filled(c.w, c.h, Qt::red), c.size);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->width(), c.expectW);
        EXPECT_EQ(thumb->height(), c.expectH);
    }
}

TEST(Thumbnail, KeepsOrientationOfContent) {
    auto thumb = thumbnail(halves(400, 200, Qt::red, Qt::blue), 40);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->pixelColor(2, 10), QColor(Qt::red));
    EXPECT_EQ(thumb->pixelColor(37, 10), QColor(Qt::blue));
}

TEST(Thumbnail, NoneForNullImageOrNoSize) {
    EXPECT_FALSE(thumbnail(QImage(), 100).has_value());
    EXPECT_FALSE(thumbnail(filled(10, 10, Qt::red), 0).has_value());
    EXPECT_FALSE(thumbnail(filled(10, 10, Qt::red), -5).has_value());
}

TEST(CompositeImages, EmptyListGivesNone) {
    EXPECT_FALSE(compositeImages({}).has_value());
}

TEST(CompositeImages, SingleImageKeepsSizeAndContent) {
    QImage image = halves(64, 32, QColor(10, 200, 30), QColor(250, 5, 90));
    auto result = compositeImages({image});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->size(), image.size());
    EXPECT_EQ(result->convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32));
}

TEST(CompositeImages, LaterImagesAreScaledToTheFirstAndDrawnOver) {
    // Second image: 10x10, opaque green on the left, transparent on the right.
    QImage second = halves(10, 10, Qt::green, Qt::transparent);
    auto result = compositeImages({filled(100, 50, Qt::red), second});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->size(), QSize(100, 50));
    EXPECT_EQ(result->pixelColor(5, 45), QColor(Qt::green));  // covered, bottom-left too: scaled
    EXPECT_EQ(result->pixelColor(30, 5), QColor(Qt::green));  // up to the middle
    EXPECT_EQ(result->pixelColor(95, 25), QColor(Qt::red));   // first shows through
    EXPECT_EQ(result->pixelColor(70, 45), QColor(Qt::red));

    // Order matters: the last one wins.
    auto reversed =
        compositeImages({filled(20, 20, Qt::red), filled(20, 20, Qt::blue), filled(5, 5, Qt::yellow)});
    ASSERT_TRUE(reversed.has_value());
    EXPECT_EQ(reversed->pixelColor(10, 10), QColor(Qt::yellow));
}

TEST(CompositeImages, FirstImageWithoutFourComponentsGivesNone) {
    for (auto format :
         {QImage::Format_Grayscale8, QImage::Format_Indexed8, QImage::Format_RGB888, QImage::Format_RGB16}) {
        SCOPED_TRACE(format);
        QImage first(20, 20, format);
        first.fill(0);
        EXPECT_FALSE(compositeImages({first, filled(20, 20, Qt::red)}).has_value());
    }
    EXPECT_FALSE(compositeImages({QImage(), filled(20, 20, Qt::red)}).has_value());
}

TEST(Corners, RawValuesAndSets) {
    EXPECT_EQ(Corners::topLeft.rawValue, 1);
    EXPECT_EQ(Corners::bottomLeft.rawValue, 2);
    EXPECT_EQ(Corners::topRight.rawValue, 4);
    EXPECT_EQ(Corners::bottomRight.rawValue, 8);
    EXPECT_EQ(Corners::all.rawValue, 15);
    EXPECT_EQ((Corners{Corners::topLeft, Corners::bottomLeft, Corners::topRight, Corners::bottomRight}),
              Corners::all);
    EXPECT_TRUE(Corners().isEmpty());
}

TEST(Corners, FlippedExchangesTopAndBottom) {
    struct Case {
        Corners in, out;
    };
    const std::vector<Case> cases = {
        {Corners::topLeft, Corners::bottomLeft},
        {Corners::bottomRight, Corners::topRight},
        {{Corners::topLeft, Corners::topRight}, {Corners::bottomLeft, Corners::bottomRight}},
        {{Corners::topLeft, Corners::bottomRight}, {Corners::bottomLeft, Corners::topRight}},
        {Corners::all, Corners::all},
        {Corners(), Corners()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.in.rawValue));
        EXPECT_EQ(c.in.flipped(), c.out);
        EXPECT_EQ(c.in.flipped().flipped(), c.in);
    }
}

namespace {

std::vector<QPointF> lineAndMovePoints(const QPainterPath& path) {
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        if (e.isMoveTo() || e.isLineTo()) points.emplace_back(e.x, e.y);
    }
    return points;
}

}  // namespace

TEST(RoundedPath, WithoutCornersIsThePlainRectangle) {
    const QRectF rect(10, 20, 100, 50);
    QPainterPath path = rounded(rect, Corners(), 8);
    EXPECT_EQ(path.boundingRect(), rect);
    const std::vector<QPointF> expected = {{110, 70}, {110, 20}, {10, 20}, {10, 70}, {110, 70}};
    EXPECT_EQ(lineAndMovePoints(path), expected);
}

TEST(RoundedPath, RadiusZeroKeepsTheRectangle) {
    const QRectF rect(0, 0, 100, 50);
    QPainterPath path = rounded(rect, Corners::all, 0);
    EXPECT_EQ(path.boundingRect(), rect);
    EXPECT_TRUE(path.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(path.contains(QPointF(99.5, 49.5)));
    EXPECT_NEAR(path.length(), 300, 1e-6);
}

TEST(RoundedPath, PiecesRunBottomRightTopRightTopLeftBottomLeft) {
    // On screen (y down) the bottom edge is at y = 50.
    QPainterPath path = rounded(QRectF(0, 0, 100, 50), Corners::all, 10);
    const std::vector<QPointF> expected = {{90, 50}, {100, 10}, {10, 0}, {0, 40}};
    auto points = lineAndMovePoints(path);
    ASSERT_GE(points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(points[i], expected[i]) << i;
    EXPECT_NEAR(path.length(), 2 * 80 + 2 * 30 + 2 * 3.14159265 * 10, 0.5);  // arcs as Bezier curves
}

TEST(RoundedPath, OnlyTheChosenCornerIsCutAsSeenOnScreen) {
    const QRectF rect(0, 0, 100, 50);
    struct Case {
        Corners corner;
        QPointF tip;
    };
    const std::vector<Case> cases = {
        {Corners::topLeft, {1, 1}},
        {Corners::topRight, {99, 1}},
        {Corners::bottomLeft, {1, 49}},
        {Corners::bottomRight, {99, 49}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.corner.rawValue));
        QPainterPath path = rounded(rect, c.corner, 10);
        for (const auto& other : cases) EXPECT_EQ(path.contains(other.tip), other.tip != c.tip);
        EXPECT_TRUE(path.contains(QPointF(50, 25)));
    }
}

TEST(RoundedPath, RadiusIsNotClamped) {
    // A radius above half the height: the arcs reach past each other.
    QPainterPath small = rounded(QRectF(0, 0, 100, 50), Corners::all, 25);
    QPainterPath large = rounded(QRectF(0, 0, 100, 50), Corners::all, 40);
    EXPECT_GT(large.length(), small.length());
}

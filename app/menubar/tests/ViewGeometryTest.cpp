// The shared view geometry: rounded sides and bounded scaling.
#include <gtest/gtest.h>

#include "menubar/ViewGeometry.h"

using namespace tavrinox;

TEST(ViewGeometry, OnlyTheNamedSideShowsRoundCorners) {
    struct Case {
        RoundedSide side;
        std::optional<QRectF> rect;
        // Corners of a 100x40 view with radius 10: top-left, top-right,
        // bottom-left, bottom-right; true where the corner is cut round.
        bool round[4];
    };
    const Case cases[] = {
        {RoundedSide::none, std::nullopt, {false, false, false, false}},
        {RoundedSide::left, QRectF(0, 0, 110, 40), {true, false, true, false}},
        {RoundedSide::right, QRectF(-10, 0, 110, 40), {false, true, false, true}},
        {RoundedSide::top, QRectF(0, 0, 100, 50), {true, true, false, false}},
        {RoundedSide::bottom, QRectF(0, -10, 100, 50), {false, false, true, true}},
        {RoundedSide::bottomLeft, QRectF(0, -10, 110, 50), {false, false, true, false}},
    };
    const QPointF corners[] = {{0.5, 0.5}, {99.5, 0.5}, {0.5, 39.5}, {99.5, 39.5}};
    for (const auto& c : cases) {
        EXPECT_EQ(roundedSideRect({100, 40}, c.side, 10), c.rect) << static_cast<int>(c.side);
        const auto path = roundedSidePath({100, 40}, c.side, 10);
        ASSERT_EQ(path.has_value(), c.rect.has_value());
        if (!path) continue;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(!path->contains(corners[i]), c.round[i]) << static_cast<int>(c.side) << " corner " << i;
    }
}

TEST(ViewGeometry, ScalingGrowsToTheMinimumAndShrinksToTheMaximumInProportion) {
    EXPECT_EQ(scaledSize({100, 50}, 2), QSizeF(200, 100));
    EXPECT_EQ(scaledSize({100, 50}, 2, QSizeF(300, 200)), QSizeF(400, 200));
    EXPECT_EQ(scaledSize({100, 50}, 2, std::nullopt, QSizeF(150, 150)), QSizeF(150, 75));
    EXPECT_EQ(scaledSize({100, 50}, 1, QSizeF(50, 20), QSizeF(500, 500)), QSizeF(100, 50));
    EXPECT_EQ(scaledSize({40, 100}, 1, std::nullopt, QSizeF(200, 50)), QSizeF(20, 50));
}

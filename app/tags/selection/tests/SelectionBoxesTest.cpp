// test-labels:
// The pure steps behind the tagging selection's boxes: labelling the dark
// pixels of a one-byte buffer, their bounds in screen points, the filter of
// content boxes at its edges, the box under a point and the snap of a drag.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <string>
#include <vector>

#include "tags/selection/SelectionBoxes.h"
#include "tags/selection/TaggingSelectionView.h"

namespace {

using tavrinox::Bounds;
using tavrinox::SelectionBoxes;

// '#' 0 and '+' 126 are dark; '-' 127 and '.' 255 are not.
QImage buffer(const std::vector<std::string>& rows) {
    QImage image(static_cast<int>(rows.front().size()), static_cast<int>(rows.size()),
                 QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            image.scanLine(y)[x] = c == '#' ? 0 : c == '+' ? 126 : c == '-' ? 127 : 255;
        }
    return image;
}

std::vector<Bounds> sorted(std::vector<Bounds> b) {
    std::sort(b.begin(), b.end(), [](const Bounds& l, const Bounds& r) {
        return std::tie(l.minY, l.minX, l.maxX, l.maxY) < std::tie(r.minY, r.minX, r.maxX, r.maxY);
    });
    return b;
}

TEST(SelectionBoxes, ComponentBoundsOfOneByteBuffers) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<Bounds> expected;
    };
    const std::vector<Case> cases = {
        {"two blobs and a ring",
         {"##..........",  //
          "##...#####..",  //
          ".....#...#..",  //
          ".....#...#..",  //
          ".....#####..",  //
          "..........#.",  //
          "..........##"},
         {{0, 0, 1, 1}, {5, 1, 9, 4}, {10, 5, 11, 6}}},
        // Two arms labelled apart until the bottom row joins them.
        {"arms joined below", {"#...#", "#...#", "#####"}, {{0, 0, 4, 2}}},
        // The inner arm's label meets the outer one's only at the last row.
        {"a spiral joined at its end", {"#####", "#...#", "#.#.#", "#.###"}, {{0, 0, 4, 3}}},
        {"diagonal neighbours stay apart", {"#.", ".#"}, {{0, 0, 0, 0}, {1, 1, 1, 1}}},
        {"126 is dark, 127 is not", {"+-+", "---"}, {{0, 0, 0, 0}, {2, 0, 2, 0}}},
        {"nothing dark", {"...", "-.-"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorted(tavrinox::componentBounds(buffer(c.rows))), sorted(c.expected)) << c.name;
    EXPECT_TRUE(tavrinox::componentBounds(QImage()).empty());
}

TEST(SelectionBoxes, BoundsBecomeScreenPointsWithYUp) {
    // A 10 x 8 buffer of a screen 40 points wide: 4 points a pixel.
    const auto rects = tavrinox::contentRects({{1, 2, 3, 5}, {0, 7, 9, 7}}, QSize(10, 8), 40);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0], QRectF(4, 8, 12, 16));
    // The last row sits at the bottom, y 0.
    EXPECT_EQ(rects[1], QRectF(0, 0, 40, 4));
    EXPECT_EQ(tavrinox::screenRects({{0.25, 0.5, 0.5, 0.25}}, 1000, 800).front(), QRectF(250, 400, 500, 200));
}

TEST(SelectionBoxes, FilterOfContentBoxesAtItsEdges) {
    const QSizeF screen(1000, 800);
    struct Case {
        const char* name;
        QRectF box;
        std::vector<QRectF> rectangles;
        std::vector<QRectF> textBoxes;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"20 x 20 is too small", {10, 10, 20, 20}, {}, {}, false},
        {"21 x 1 is large enough", {10, 10, 21, 1}, {}, {}, true},
        {"1 x 21 is large enough", {10, 10, 1, 21}, {}, {}, true},
        {"exactly 0.8 of the width is too wide", {0, 0, 800, 50}, {}, {}, false},
        {"just below 0.8 of the width", {0, 0, 799.5, 50}, {}, {}, true},
        {"exactly 0.8 of the height is too high", {0, 0, 50, 640}, {}, {}, false},
        {"a text box over exactly 0.8 of it", {0, 0, 100, 100}, {}, {{0, 0, 80, 100}}, true},
        {"a text box over more than 0.8", {0, 0, 100, 100}, {}, {{0, 0, 81, 100}}, false},
        {"a rectangle overlapping both ways by exactly 0.8", {0, 0, 100, 100}, {{20, 0, 100, 100}}, {}, true},
        {"a rectangle overlapping both ways by more", {0, 0, 100, 100}, {{19, 0, 100, 100}}, {}, false},
        {"inside a much larger rectangle", {10, 10, 100, 100}, {{0, 0, 500, 500}}, {}, true},
        {"around a much smaller rectangle", {0, 0, 100, 100}, {{10, 10, 20, 20}}, {}, true},
    };
    for (const Case& c : cases) {
        const auto kept = tavrinox::filterContentBoxes({c.box}, c.rectangles, c.textBoxes, screen);
        EXPECT_EQ(kept.size() == 1, c.kept) << c.name;
    }
    // The survivors keep their order.
    const std::vector<QRectF> boxes{{0, 0, 30, 30}, {5, 5, 10, 10}, {50, 50, 40, 40}, {0, 0, 900, 10}};
    EXPECT_EQ(tavrinox::filterContentBoxes(boxes, {}, {}, screen), (std::vector<QRectF>{boxes[0], boxes[2]}));
}

TEST(SelectionBoxes, BoxUnderAPoint) {
    struct Case {
        const char* name;
        SelectionBoxes boxes;
        QPointF at;
        std::optional<QRectF> expected;
    };
    const QRectF small(40, 40, 20, 20), large(0, 0, 200, 200);
    const std::vector<Case> cases = {
        {"a text box wins over a smaller content box", {{large}, {small}, {}}, {50, 50}, large},
        {"the first text box around the point",
         {{{0, 0, 100, 100}, {40, 40, 10, 10}}, {}, {}},
         {45, 45},
         QRectF(0, 0, 100, 100)},
        {"the smallest content box", {{}, {large, small}, {}}, {50, 50}, small},
        {"equal areas: the earlier content box",
         {{}, {{30, 30, 40, 40}, {35, 35, 40, 40}}, {}},
         {50, 50},
         QRectF(30, 30, 40, 40)},
        {"content boxes hide smaller rectangles", {{}, {large}, {small}}, {50, 50}, large},
        {"without content boxes the smallest rectangle", {{}, {}, {large, small}}, {50, 50}, small},
        {"a content box elsewhere leaves the rectangles",
         {{}, {{300, 300, 10, 10}}, {small}},
         {50, 50},
         small},
        {"nothing around the point", {{small}, {small}, {small}}, {10, 10}, std::nullopt},
        {"the far edges are outside", {{}, {small}, {}}, {60, 50}, std::nullopt},
        {"the near edges are inside", {{}, {small}, {}}, {40, 40}, small},
    };
    for (const Case& c : cases) EXPECT_EQ(c.boxes.box(c.at), c.expected) << c.name;
}

TEST(SelectionBoxes, SnapGrowsToTheBoxesTheDragTouchesAndDoesNotChain) {
    SelectionBoxes boxes;
    // The drag overlaps the rectangle's left part; the content box overlaps
    // the rectangle's right part only, and the text box only touches the
    // drag's left edge.
    boxes.rectangles = {{100, 100, 200, 100}};
    boxes.objects = {{280, 150, 100, 100}};
    boxes.textBoxes = {{0, 120, 50, 20}};
    const QRectF drag(50, 80, 100, 60);
    EXPECT_EQ(boxes.snap(drag), QRectF(50, 80, 250, 120));
    // A box it does reach, in another list, is pulled in too.
    boxes.textBoxes.push_back({60, 10, 30, 80});
    EXPECT_EQ(boxes.snap(drag), QRectF(50, 10, 250, 190));
    // A drag of no width still pulls in the box it runs through.
    EXPECT_EQ(boxes.snap(QRectF(120, 150, 0, 10)), QRectF(100, 100, 200, 100));
    EXPECT_EQ(SelectionBoxes{}.snap(drag), drag);
}

TEST(SelectionBoxes, HighlightCornersShrinkWithTheBox) {
    const std::vector<std::pair<double, double>> cases = {{6, 3}, {5.9, 2}, {4, 2}, {3, 1},
                                                          {2, 1}, {1.9, 0}, {1, 0}};
    for (const auto& [length, corner] : cases)
        EXPECT_EQ(tavrinox::highlightCornerSize(length), corner) << length;
}

}  // namespace

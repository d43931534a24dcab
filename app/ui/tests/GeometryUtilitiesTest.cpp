#include <gtest/gtest.h>

#include <QPainterPath>

#include "ui/GeometryUtilities.h"

using namespace tavrinox;

namespace {

struct RectCase {
    const char* behaviour;
    QRectF rect;
    QRectF expected;
};

// The elements of a drawn path: type and end point.
struct Step {
    QPainterPath::ElementType type;
    double x, y;
    bool operator==(const Step&) const = default;
};

std::vector<Step> steps(const QPainterPath& path) {
    std::vector<Step> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        out.push_back({e.type, e.x, e.y});
    }
    return out;
}

void PrintTo(const Step& s, std::ostream* os) {
    *os << "(" << int(s.type) << " " << s.x << "," << s.y << ")";
}

constexpr auto M = QPainterPath::MoveToElement;
constexpr auto L = QPainterPath::LineToElement;
constexpr auto C = QPainterPath::CurveToElement;
constexpr auto D = QPainterPath::CurveToDataElement;

}  // namespace

TEST(GeometryUtilities, RectangleEdgeCases) {
    const std::vector<RectCase> bounding = {
        {"a rectangle away from the origin reaches back to it", QRectF(10, 10, 5, 5), QRectF(0, 0, 15, 15)},
        {"a rectangle left of the origin", QRectF(-20, 5, 10, 10), QRectF(-20, 0, 20, 15)},
    };
    for (const auto& c : bounding) EXPECT_EQ(boundingRect({c.rect}), c.expected) << c.behaviour;
    EXPECT_EQ(boundingRect({}), QRectF(0, 0, 0, 0));
    EXPECT_EQ(boundingRect({QRectF(-1920, 0, 1920, 1080), QRectF(0, -200, 2560, 1440)}),
              QRectF(-1920, -200, 4480, 1440));

    const QRectF bounds(0, 0, 80, 80);
    const std::vector<RectCase> clamps = {
        {"a rectangle over the far corner is cut", QRectF(50, 50, 100, 100), QRectF(50, 50, 30, 30)},
        {"a rectangle wholly outside collapses onto the corner", QRectF(100, 100, 10, 10),
         QRectF(80, 80, 0, 0)},
        {"a rectangle inside stays", QRectF(10, 20, 30, 40), QRectF(10, 20, 30, 40)},
        {"a rectangle left of the bounds collapses onto the left edge", QRectF(-30, 10, 10, 10),
         QRectF(0, 10, 0, 10)},
    };
    for (const auto& c : clamps) EXPECT_EQ(clamped(c.rect, bounds), c.expected) << c.behaviour;

    const std::vector<RectCase> outsets = {
        {"each number is cut toward zero", QRectF(10.7, 3.2, 4.5, 2), QRectF(9, 2, 6, 4)},
        {"negative origins are cut toward zero too", QRectF(-3.5, -0.5, 2.9, 1.2), QRectF(-4, -1, 4, 3)},
    };
    for (const auto& c : outsets) EXPECT_EQ(integerRect(c.rect, 1), c.expected) << c.behaviour;
}

TEST(GeometryUtilities, PathsEndClosedAndScale) {
    using T = BezierPath::ElementType;
    struct Case {
        const char* behaviour;
        std::vector<T> elements;
        std::vector<Step> expected;
    };
    // Points: moves go to (0,0) then (50,50); lines and curves end at
    // (10,0), (10,10), (0,10) in turn.
    auto build = [](const std::vector<T>& types) {
        BezierPath path;
        const QPointF ends[] = {{10, 0}, {10, 10}, {0, 10}};
        int drawn = 0, moves = 0;
        for (T t : types) {
            const QPointF end = ends[drawn % 3];
            switch (t) {
                case T::moveTo:
                    path.moveTo(moves++ ? QPointF(50, 50) : QPointF(0, 0));
                    break;
                case T::lineTo:
                    path.lineTo(end), ++drawn;
                    break;
                case T::curveTo:
                    path.curveTo(end, {1, 1}, {2, 2}), ++drawn;
                    break;
                case T::quadraticCurveTo:
                    path.quadraticCurveTo(end, {1, 1});
                    break;
                case T::closePath:
                    path.closePath();
                    break;
            }
        }
        return path;
    };
    const std::vector<Case> cases = {
        {"an empty path stays empty", {}, {}},
        {"a last line closes its subpath",
         {T::moveTo, T::lineTo, T::lineTo},
         {{M, 0, 0}, {L, 10, 0}, {L, 10, 10}, {L, 0, 0}}},
        {"a last curve closes its subpath",
         {T::moveTo, T::lineTo, T::curveTo},
         {{M, 0, 0}, {L, 10, 0}, {C, 1, 1}, {D, 2, 2}, {D, 10, 10}, {L, 0, 0}}},
        {"a last close adds nothing",
         {T::moveTo, T::lineTo, T::lineTo, T::closePath},
         {{M, 0, 0}, {L, 10, 0}, {L, 10, 10}, {L, 0, 0}}},
        {"a skipped element after a line still closes",
         {T::moveTo, T::lineTo, T::lineTo, T::quadraticCurveTo},
         {{M, 0, 0}, {L, 10, 0}, {L, 10, 10}, {L, 0, 0}}},
        {"a last move after a closed subpath adds nothing",
         {T::moveTo, T::lineTo, T::closePath, T::moveTo},
         {{M, 0, 0}, {L, 10, 0}, {L, 0, 0}, {M, 50, 50}}},
    };
    for (const Case& c : cases) EXPECT_EQ(steps(build(c.elements).cgPath()), c.expected) << c.behaviour;

    // A move after an open line leaves that line open, as a close of the
    // new, empty subpath does on the Mac.
    const auto open = steps(build({T::moveTo, T::lineTo, T::moveTo}).cgPath());
    EXPECT_EQ(open, (std::vector<Step>{{M, 0, 0}, {L, 10, 0}, {M, 50, 50}}));

    BezierPath line;
    line.moveTo({1, 2});
    line.lineTo({3, 4});
    EXPECT_EQ(line.scaled(2, 3).elements()[1].points[0], QPointF(6, 12));
    EXPECT_EQ(line.scaled(0.5).elements()[1].points[0], QPointF(1.5, 2));
    EXPECT_EQ(line.scaled(1).elements(), line.elements());

    // The slider's shadow outline: radii 20 across, 16 down, one closed
    // subpath inside the bounds.
    const QPainterPath rounded = BezierPath::roundedRect(QRectF(0, 0, 200, 40), 20, 16).cgPath();
    EXPECT_EQ(rounded.boundingRect(), QRectF(0, 0, 200, 40));
    EXPECT_FALSE(rounded.contains(QPointF(2, 2)));
    EXPECT_TRUE(rounded.contains(QPointF(20, 2)));
    EXPECT_TRUE(rounded.contains(QPointF(2, 16)));
    EXPECT_EQ(rounded.elementAt(0).x, rounded.elementAt(rounded.elementCount() - 1).x);
}

// test-labels: display twoscreens
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "ScreenEdgeChecks.h"

namespace {

// Menus and popovers at the right and bottom edge of each of two screens
// side by side stay on the screen that holds them, not the other.
TEST(TwoScreenEdges, PopoversAndMenusStayOnTheirScreen) {
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QRect left = screens[0]->availableGeometry(), right = screens[1]->availableGeometry();
    if (left.x() > right.x()) std::swap(left, right);
    ASSERT_EQ(left.right() + 1, right.left());
    screenedges::checkEdgesOf(left, "TwoScreenEdges/left");
    screenedges::checkEdgesOf(right, "TwoScreenEdges/right");
}

}  // namespace

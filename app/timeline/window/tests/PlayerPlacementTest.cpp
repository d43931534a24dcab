#include <gtest/gtest.h>

#include <cmath>

#include "timeline/window/PlayerPlacement.h"

using namespace tavrinox;

namespace {

const QRectF left(0, 0, 1920, 1080);
const QRectF right(1920, 0, 1920, 1080);

std::string text(const QRectF& r) {
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) +
           ", " + std::to_string(r.height()) + ")";
}

bool near(const QRectF& a, const QRectF& b) {
    return std::abs(a.x() - b.x()) < 0.01 && std::abs(a.y() - b.y()) < 0.01 &&
           std::abs(a.width() - b.width()) < 0.01 && std::abs(a.height() - b.height()) < 0.01;
}

TEST(PlayerPlacement, PlacesThePlayerForEachWayOfShowingTheFrame) {
    struct Case {
        const char* name;
        QRectF bounds;
        std::vector<QRectF> screens;
        std::optional<QRectF> window;
        int currentScreen;
        QRectF expected;
        int usedScreen;
        bool needsLayout;
    };
    const Case cases[] = {
        {"two displays fitted into a wider view",
         {0, 0, 1600, 1000},
         {left, right},
         {},
         -1,
         {0, 275, 1600, 450},
         -1,
         false},
        {"fitted into a view wider than the content",
         {0, 0, 4000, 1000},
         {left, right},
         {},
         -1,
         {222.222, 0, 3555.556, 1000},
         -1,
         false},
        {"stacked displays fitted",
         {0, 0, 1600, 1000},
         {left, {0, 1080, 1920, 1080}},
         {},
         -1,
         {355.556, 0, 888.889, 1000},
         -1,
         false},
        {"right display selected, centred",
         {0, 0, 1600, 1000},
         {left, right},
         {},
         1,
         {-1600, 50, 3200, 900},
         1,
         false},
        {"left display selected", {0, 0, 1600, 1000}, {left, right}, {}, 0, {0, 50, 3200, 900}, 0, false},
        // Screen frames count y up: the lower main display lies in the
        // frame's bottom rows, below the taller one's top.
        {"lower main display beside a taller one selected",
         {0, 0, 1600, 1000},
         {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}},
         {},
         0,
         {0, -200, 3733.333, 1200},
         0,
         false},
        {"window mode beside a taller display: the frame's rows start at the taller one's top",
         {0, 0, 400, 300},
         {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}},
         QRectF(100, 50, 400, 300),
         -1,
         {-100, -230, 3360, 1080},
         -1,
         false},
        {"display 2 of one falls back to display 0",
         {0, 0, 1600, 1000},
         {left},
         {},
         2,
         {0, 50, 1600, 900},
         0,
         true},
        {"zero-sized display: the bounds",
         {0, 0, 1600, 1000},
         {QRectF(0, 0, 0, 1080)},
         {},
         0,
         {0, 0, 1600, 1000},
         0,
         false},
        {"window mode: the window's corner at the origin",
         {0, 0, 800, 600},
         {left, right},
         QRectF(2000, 100, 800, 600),
         1,
         {-2000, -100, 3840, 1080},
         1,
         false},
        {"window mode on a display above the main one",
         {0, 0, 400, 300},
         {left, {0, 1080, 1600, 900}},
         QRectF(100, -800, 400, 300),
         -1,
         {-100, -100, 1920, 1980},
         -1,
         false},
        {"no recorded displays: the bounds", {0, 0, 1600, 1000}, {}, {}, -1, {0, 0, 1600, 1000}, -1, false},
        {"zero-sized view: the bounds", {0, 0, 0, 0}, {left, right}, {}, 1, {0, 0, 0, 0}, 1, false},
        {"view without height: the bounds",
         {0, 0, 1600, 0},
         {left, right},
         QRectF(0, 0, 10, 10),
         -1,
         {0, 0, 1600, 0},
         -1,
         false},
    };
    for (const Case& c : cases) {
        const PlayerPlacement placed = placePlayer(c.bounds, c.screens, c.window, c.currentScreen);
        EXPECT_TRUE(near(placed.frame, c.expected)) << c.name << ": " << text(placed.frame);
        EXPECT_EQ(placed.currentScreen, c.usedScreen) << c.name;
        EXPECT_EQ(placed.needsLayout, c.needsLayout) << c.name;
    }
}

TEST(PlayerPlacement, SelectedDisplayFillsTheViewAndKeepsTheOthersAroundIt) {
    // The selected display's own rectangle, mapped into the view, is the
    // largest that fits and is centred.
    const std::vector<QRectF> screens{left, right, QRectF(3840, -200, 1280, 1024)};
    for (const QRectF bounds : {QRectF(0, 0, 1600, 1000), QRectF(0, 0, 700, 400), QRectF(0, 0, 1000, 1600)}) {
        for (int i = 0; i < 3; ++i) {
            const PlayerPlacement placed = placePlayer(bounds, screens, {}, i);
            const QRectF B = screensBoundingRect(screens);
            const double scale = placed.frame.width() / B.width();
            const QRectF& S = screens[static_cast<std::size_t>(i)];
            // The frame's rows count down from the top of the screens (y up).
            const QRectF shown(placed.frame.x() + (S.x() - B.x()) * scale,
                               placed.frame.y() + (B.bottom() - S.bottom()) * scale, S.width() * scale,
                               S.height() * scale);
            EXPECT_NEAR(shown.center().x(), bounds.center().x(), 0.01);
            EXPECT_NEAR(shown.center().y(), bounds.center().y(), 0.01);
            EXPECT_TRUE(std::abs(shown.width() - bounds.width()) < 0.01 ||
                        std::abs(shown.height() - bounds.height()) < 0.01)
                << text(shown);
            EXPECT_LE(shown.width(), bounds.width() + 0.01);
            EXPECT_LE(shown.height(), bounds.height() + 0.01);
        }
    }
}

}  // namespace

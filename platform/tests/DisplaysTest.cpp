// test-labels: display
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "platform/x11/Displays.h"

using namespace platform;

TEST(Displays, ListsTheOneScreenOfTheDisplayAsMain) {
    const auto list = screens();
    ASSERT_EQ(list.size(), 1u);
    const ScreenInfo& s = list.front();
    EXPECT_TRUE(s.isMain);
    EXPECT_EQ(s.rootGeometry, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(s.frame, QRectF(0, 0, 1920, 1080));
    EXPECT_DOUBLE_EQ(s.backingScaleFactor, 1.0);
    EXPECT_FALSE(s.name.isEmpty());
    EXPECT_EQ(mainScreen()->id, s.id);
    // Xvfb's virtual output has no EDID.
    EXPECT_FALSE(s.edid);
    EXPECT_FALSE(edidForOutput(QGuiApplication::primaryScreen()->name()));

    XConnection none("nowhere.invalid:97");
    EXPECT_TRUE(screens(none).empty());
    EXPECT_FALSE(mainScreen(none));
}

// Root coordinates (top-left, y down) into the global space of screen frames
// (main screen's bottom-left, y up) and of window bounds (main's top-left).
TEST(Displays, ConvertsRootCoordinatesAroundTheMainScreen) {
    struct Case {
        const char* name;
        QRect main;
        QRect root;
        QRectF frame;
        QRectF bounds;
    };
    const Case cases[] = {
        {"the main screen itself",
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1080}},
        {"right of main, top aligned",
         {0, 0, 1920, 1080},
         {1920, 0, 1280, 1024},
         {1920, 56, 1280, 1024},
         {1920, 0, 1280, 1024}},
        {"below main",
         {0, 0, 1920, 1080},
         {0, 1080, 1920, 1080},
         {0, -1080, 1920, 1080},
         {0, 1080, 1920, 1080}},
        {"main not at the root origin",
         {1280, 200, 1920, 1080},
         {0, 0, 1280, 1024},
         {-1280, 256, 1280, 1024},
         {-1280, -200, 1280, 1024}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(screenFrameFromRoot(c.root, c.main), c.frame) << c.name;
        EXPECT_EQ(windowBoundsFromRoot(QRectF(c.root), c.main), c.bounds) << c.name;
    }
    EXPECT_EQ(globalPointFromRoot({10, 0}, {0, 0, 1920, 1080}), QPointF(10, 1080));
    EXPECT_EQ(globalPointFromRoot({10, 1080}, {0, 0, 1920, 1080}), QPointF(10, 0));
}

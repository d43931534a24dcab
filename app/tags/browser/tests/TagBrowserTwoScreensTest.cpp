// test-labels: display twoscreens
// The tag browser window on a screen 960 wide (the rig's two screens side
// by side): 200 narrower than that screen, 1.6 times as wide as high, and
// centred on it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "EventLoop.h"
#include "Screenshots.h"
#include "tags/browser/window/TagBrowserController.h"

using namespace tavrinox;

TEST(TagBrowserTwoScreensTest, OpensSizedToItsOwnScreen) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    TagBrowserController::show();
    QWidget* window = TagBrowserController::window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, testsupport::hangGuardMs));
    QScreen* screen = window->screen();
    ASSERT_EQ(screen->geometry().width(), 960);
    EXPECT_EQ(window->size(), QSize(760, 475));
    const QRect area = screen->availableGeometry();
    EXPECT_TRUE(testsupport::spinUntil([&] {
        return std::abs(window->geometry().center().x() - area.center().x()) <= 1 &&
               area.contains(window->geometry());
    }));
    testsupport::spin(300);
    testsupport::saveScreenshot(*window, "TagBrowserTwoScreensTest/left-screen");
    window->close();
    EXPECT_TRUE(testsupport::spinUntil([] { return !TagBrowserController::window(); }));
}

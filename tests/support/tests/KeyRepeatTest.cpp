// test-labels: display
#include <gtest/gtest.h>

#include <vector>

#include "EventLoop.h"
#include "FocusedKeyWindow.h"
#include "RealInput.h"

namespace {

// A key held past the display's repeat delay is pressed once: a loaded
// machine can stall xdotool that long between a press and its release, and
// the repeats would reach whatever window is in front once the first press
// is handled.
TEST(TestDisplayKeys, AKeyHeldDownIsPressedOnce) {
    testsupport::FocusedKeyWindow window;
    ASSERT_TRUE(window.takeFocus());
    ASSERT_TRUE(testsupport::xdotool({"keydown", "a"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window.received(Qt::Key_A); }));
    // Held well past the repeat delay (660 ms) and a few repeats at its rate.
    testsupport::spin(1500);
    ASSERT_TRUE(testsupport::xdotool({"keyup", "a"}));
    // The next key shows that everything before it has arrived.
    ASSERT_TRUE(testsupport::xdotool({"key", "b"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window.received(Qt::Key_B); }));
    EXPECT_EQ(window.keys(), (std::vector<int>{Qt::Key_A, Qt::Key_B}));
}

}  // namespace

// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "EventLoop.h"
#include "dock/DockModeManager.h"
#include "platform/x11/TaskbarPresence.h"

using tavrinox::ActivationPolicy;
using testsupport::spinUntil;

namespace {

bool skips(QWidget& w) {
    return platform::isSkipTaskbar(static_cast<std::uint32_t>(w.windowHandle()->winId()));
}

}  // namespace

TEST(DesktopActivationPolicy, TaskbarEntriesFollowThePolicyForOrdinaryWindowsOnly) {
    tavrinox::DesktopActivationPolicy host;
    EXPECT_EQ(host.activationPolicy(), ActivationPolicy::accessory);

    QWidget window;
    window.setGeometry(100, 100, 200, 120);
    QWidget tool(nullptr, Qt::Tool);
    tool.setGeometry(400, 100, 100, 100);
    window.show();
    tool.show();
    ASSERT_TRUE(spinUntil([&] { return skips(window); })) << "shown while accessory: off the taskbar";
    const bool toolSkippedBefore = skips(tool);

    host.setActivationPolicy(ActivationPolicy::prohibited);
    testsupport::spin(100);
    EXPECT_TRUE(skips(window)) << "the passing step changes nothing";

    host.setActivationPolicy(ActivationPolicy::regular);
    EXPECT_TRUE(spinUntil([&] { return !skips(window); }));
    EXPECT_EQ(skips(tool), toolSkippedBefore);

    QWidget later;
    later.setGeometry(100, 300, 200, 120);
    later.show();
    testsupport::spin(200);
    EXPECT_FALSE(skips(later));

    host.setActivationPolicy(ActivationPolicy::accessory);
    EXPECT_TRUE(spinUntil([&] { return skips(window) && skips(later); }));
}

// Qt makes a new X window for a window shown again after its keep-above
// state changed on screen (the timeline leaving full screen); the new one
// stays off the taskbar too.
TEST(DesktopActivationPolicy, AWindowShownAgainInANewNativeWindowStaysOffTheTaskbar) {
    tavrinox::DesktopActivationPolicy host;
    QWidget window;
    window.setGeometry(100, 100, 200, 120);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.windowHandle()->isExposed(); }));
    window.overrideWindowFlags(window.windowFlags() | Qt::WindowStaysOnTopHint);
    window.windowHandle()->setFlag(Qt::WindowStaysOnTopHint, true);
    window.hide();
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.windowHandle()->isExposed(); }));
    ASSERT_NE(window.windowHandle()->winId(), window.winId()) << "Qt kept the native window";
    EXPECT_TRUE(spinUntil([&] { return skips(window); }));
}

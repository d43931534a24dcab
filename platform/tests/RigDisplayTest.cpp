// test-labels: display
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

#include "HangGuard.h"

// The rig gives display tests an X server with a window manager and a
// private home.
TEST(TestRig, DisplayHasAScreenAWindowManagerAndAPrivateHome) {
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty());
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1920, 1080));

    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    ASSERT_TRUE(xprop.waitForFinished(testsupport::hangGuardMs));
    EXPECT_TRUE(xprop.readAllStandardOutput().contains("window id"));

    EXPECT_TRUE(qEnvironmentVariable("HOME").startsWith(qEnvironmentVariable("PILVAR_TEST_WORLD")));
}

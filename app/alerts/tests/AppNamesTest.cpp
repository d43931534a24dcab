// test-labels: display dbus
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include "EventLoop.h"
#include "alerts/AppNames.h"
#include "config/AppConfig.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

// Another program on the session bus that prints every notice it hears.
struct BusListener {
    QProcess monitor;
    BusListener() {
        monitor.start("dbus-monitor",
                      {"--session", "type='signal',interface='org.pilvar.DistributedNotificationCenter'"});
        EXPECT_TRUE(monitor.waitForStarted(testsupport::hangGuardMs));
        // dbus-monitor names itself on the bus once its match is in place.
        EXPECT_TRUE(spinUntil(
            [&] {
                monitor.waitForReadyRead(50);
                heard += QString::fromUtf8(monitor.readAll());
                return heard.contains("NameAcquired") || heard.contains("member=NameLost");
            },
            testsupport::hangGuard));
    }
    ~BusListener() {
        monitor.kill();
        monitor.waitForFinished(testsupport::hangGuardMs);
    }
    bool hears(const QString& text) {
        return spinUntil(
            [&] {
                monitor.waitForReadyRead(50);
                heard += QString::fromUtf8(monitor.readAll());
                return heard.contains(text);
            },
            testsupport::hangGuard);
    }
    QString heard;
};

TEST(KillLauncher, PostedOnTheSessionBusOnlyWhenTheLauncherRuns) {
    EXPECT_EQ(std::string(AppNotificationName::killLauncher), "killLauncher");
    EXPECT_EQ(launcherBundleIdentifier("ai.t52.meta"), "ai.t52.meta.launcher");

    BusListener listener;
    EXPECT_FALSE(
        dismissLauncherHelper("ai.t52.meta", {"org.gnome.Terminal", "ai.t52.meta", "ai.t52.meta.launch"}));
    EXPECT_TRUE(dismissLauncherHelper("ai.t52.meta", {"org.gnome.Terminal", "ai.t52.meta.launcher"}));
    ASSERT_TRUE(listener.hears("string \"ai.t52.meta\""));
    EXPECT_TRUE(
        listener.heard.contains("path=/org/pilvar/DistributedNotificationCenter; "
                                "interface=org.pilvar.DistributedNotificationCenter; member=Notification"))
        << listener.heard.toStdString();
    // One notice only: the first call posted nothing.
    EXPECT_EQ(listener.heard.count("string \"killLauncher\""), 1) << listener.heard.toStdString();
}

// The launcher as a program with a window on the display, named by its
// desktop file: here this test's own process, whose executable the desktop
// file runs.
TEST(KillLauncher, FindsTheLauncherAmongTheDisplaysApplications) {
    const std::string bundle = AppConfig::bundleIdentifier();

    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications";
    QDir().mkpath(folder);
    QFile entry(folder + "/" + QString::fromStdString(bundle) + ".launcher.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Launcher\nExec=" +
                QCoreApplication::applicationFilePath().toUtf8() + "\n");
    entry.close();
    // The desktop files are read once, on the first look.
    EXPECT_FALSE(dismissLauncherHelper());

    BusListener listener;
    QWidget launcherWindow;
    launcherWindow.resize(200, 100);
    launcherWindow.show();
    EXPECT_TRUE(spinUntil([] { return dismissLauncherHelper(); }, testsupport::hangGuard));
    EXPECT_TRUE(listener.hears("string \"" + QString::fromStdString(bundle) + "\""));
    EXPECT_TRUE(listener.heard.contains("string \"killLauncher\""));
}

}  // namespace

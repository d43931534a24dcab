// test-labels: dbus
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "EventLoop.h"
#include "ManualTimers.h"
#include "monitor/Permissions.h"
#include "monitor/WindowMonitor/WindowMonitor.h"

using namespace mnemix;

namespace {

using testsupport::spin;

class FakeBackend : public PermissionBackend {
public:
    int refreshes = 0;  // synchronous location checks, one per refresh
    bool screen = true;
    std::vector<SettingsPage> opened;
    std::deque<std::function<void(std::optional<bool>)>> notificationQueries;
    std::deque<std::function<void(Allowance)>> scriptChecks;

    bool isLocationAccessAllowed() override {
        ++refreshes;
        return true;
    }
    bool isAccessibilityAllowed() override { return false; }
    bool isScreenRecordingAllowed() override { return screen; }
    bool isMicrophoneAllowed() override { return true; }
    bool isKeyboardAllowed() override { return true; }
    void isNotificationAllowed(std::function<void(std::optional<bool>)> c) override {
        notificationQueries.push_back(std::move(c));
    }
    void isAppleScriptAllowed(std::function<void(Allowance)> c) override {
        scriptChecks.push_back(std::move(c));
    }
    void requestAccessibility() override {}
    void requestScreenRecording() override {}
    void requestMicrophone(std::function<void(bool)> c) override { c(false); }
    void requestNotification(std::function<void(bool)> c) override { c(true); }
    void requestKeyboard() override {}
    void requestLocation(std::function<void(bool)> c) override { c(false); }
    void openSettings(SettingsPage page) override { opened.push_back(page); }
};

class PermissionStateMonitorTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    testsupport::ManualTimers clock;
    int timersMade = 0;

    std::unique_ptr<PermissionStateMonitor> make() {
        auto factory = clock.factory();
        return std::make_unique<PermissionStateMonitor>(backend, [this, factory](std::function<void()> fire) {
            ++timersMade;
            return factory(std::move(fire));
        });
    }
    void drain() { QCoreApplication::processEvents(); }
};

// A refresh at once plus two ticks a second until the timeout's ticks are
// used up; the count carries over to the next start.
TEST_F(PermissionStateMonitorTest, PollsForTheTimeoutAndKeepsTheTickCount) {
    auto monitor = make();
    monitor->start(2.0);
    drain();
    EXPECT_EQ(backend->refreshes, 1);
    clock.advance(10);
    EXPECT_EQ(backend->refreshes, 5);
    EXPECT_EQ(monitor->nFired(), 4);
    EXPECT_FALSE(monitor->isPolling());

    monitor->start(2.0);
    drain();
    clock.advance(10);
    EXPECT_EQ(backend->refreshes, 7) << "one refresh at once and one tick";
    EXPECT_FALSE(monitor->isPolling());

    // A larger timeout polls only for the difference.
    monitor->start(3.0);
    drain();
    clock.advance(10);
    EXPECT_EQ(backend->refreshes, 9);
    EXPECT_EQ(timersMade, 3);
}

TEST_F(PermissionStateMonitorTest, TimeoutZeroPollsUntilStopAndRestartKeepsOneTimer) {
    auto monitor = make();
    monitor->start(0);
    monitor->start(0);
    drain();
    EXPECT_EQ(timersMade, 1);
    EXPECT_EQ(backend->refreshes, 2);
    clock.advance(50);
    EXPECT_EQ(monitor->nFired(), 100);
    EXPECT_TRUE(monitor->isPolling());
    monitor->stop();
    clock.advance(10);
    EXPECT_EQ(monitor->nFired(), 100);
}

// Every refresh publishes every synchronous state; the asynchronous checks
// run one at a time and an unanswered query changes nothing.
TEST_F(PermissionStateMonitorTest, PublishesEveryRefreshWithOneQueryOfEachKind) {
    auto monitor = make();
    int locationSignals = 0, willChange = 0;
    QObject::connect(monitor.get(), &PermissionStateMonitor::hasLocationAccessPublished,
                     [&](std::optional<bool>) { ++locationSignals; });
    QObject::connect(monitor.get(), &PermissionStateMonitor::objectWillChange, [&] { ++willChange; });
    EXPECT_FALSE(monitor->hasLocationAccess());

    monitor->refresh();
    monitor->refresh();
    monitor->refresh();
    EXPECT_EQ(locationSignals, 3);
    EXPECT_EQ(willChange, 12);
    EXPECT_EQ(monitor->hasLocationAccess(), true);
    EXPECT_EQ(monitor->hasAccessibilityAccess(), false);
    ASSERT_EQ(backend->notificationQueries.size(), 1u);
    ASSERT_EQ(backend->scriptChecks.size(), 1u);
    EXPECT_FALSE(monitor->hasNotificationPermission());

    backend->notificationQueries.front()(std::nullopt);
    backend->notificationQueries.pop_front();
    EXPECT_FALSE(monitor->hasNotificationPermission());
    backend->scriptChecks.front()(PermissionBackend::Allowance::full);
    backend->scriptChecks.pop_front();
    EXPECT_EQ(monitor->appleScriptAllowance(), PermissionBackend::Allowance::full);

    monitor->refresh();
    ASSERT_EQ(backend->notificationQueries.size(), 1u);
    backend->notificationQueries.front()(true);
    EXPECT_EQ(monitor->hasNotificationPermission(), true);

    // An answer after the monitor is gone does nothing.
    monitor->refresh();
    auto late = backend->scriptChecks.back();
    monitor.reset();
    late(PermissionBackend::Allowance::none);
}

TEST_F(PermissionStateMonitorTest, RequestsOpenTheSettingsPageOnlyWhenNotGranted) {
    using Page = PermissionBackend::SettingsPage;
    struct Case {
        const char* name;
        bool screenGranted;
        bool showPreferences;
        std::function<void(PermissionStateMonitor&)> request;
        std::vector<Page> opened;
    };
    const std::vector<Case> cases = {
        {"screen granted", true, true, [](auto& m) { m.requestScreenRecording(true); }, {}},
        {"screen missing",
         false,
         true,
         [](auto& m) { m.requestScreenRecording(true); },
         {Page::screenRecording}},
        {"screen missing, no page", false, false, [](auto& m) { m.requestScreenRecording(false); }, {}},
        {"microphone denied", true, true, [](auto& m) { m.requestMicrophone(true); }, {Page::microphone}},
        {"notifications granted", true, true, [](auto& m) { m.requestNotification(true); }, {}},
        {"location denied", true, true, [](auto& m) { m.requestLocation(true); }, {Page::location}},
        {"location denied, no page", true, false, [](auto& m) { m.requestLocation(false); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend->opened.clear();
        backend->screen = c.screenGranted;
        auto monitor = make();
        c.request(*monitor);
        EXPECT_EQ(backend->opened, c.opened);
    }
}

// org.a11y.Status IsEnabled as another client on the session bus reads it;
// none when the bus did not answer.
std::optional<bool> a11yIsEnabled() {
    QProcess send;
    send.start("dbus-send",
               {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"});
    if (!send.waitForFinished(testsupport::hangGuardMs) || send.exitCode() != 0) return std::nullopt;
    const QByteArray out = send.readAllStandardOutput();
    if (out.contains("boolean true")) return true;
    if (out.contains("boolean false")) return false;
    return std::nullopt;
}

bool setA11yIsEnabled(bool on) {
    return QProcess::execute(
               "dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                             "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                             "string:IsEnabled", on ? "variant:boolean:true" : "variant:boolean:false"}) == 0;
}

// Every way the processes ask for accessibility switches the session's
// accessibility bus on, and the check then answers yes.
TEST(LinuxPermissionsTest, AccessibilityRequestsSwitchTheAccessibilityBusOn) {
    if (!QFile::exists("/usr/bin/python3") ||
        QProcess::execute("/usr/bin/python3", {"-c", "import dbusmock"}) != 0)
        GTEST_SKIP() << "python3-dbusmock is not installed";
    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start("/usr/bin/python3",
                   {"-m", "dbusmock", "--session", "--template", PILVAR_TEST_FIXTURES "/a11y_bus.py"});
    ASSERT_TRUE(launcher.waitForStarted(testsupport::hangGuardMs));
    // Asked without activation: a message to the name itself would start the
    // desktop's real bus launcher before the mock has claimed it.
    ASSERT_TRUE(testsupport::spinUntil(
        [] {
            QProcess send;
            send.start("dbus-send",
                       {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"});
            return send.waitForFinished(testsupport::hangGuardMs) &&
                   send.readAllStandardOutput().contains("boolean true");
        },
        testsupport::hangGuard));

    auto backend = PermissionBackend::makeLinux();
    Permissions::setBackend(backend);
    struct Case {
        const char* name;
        std::function<void()> request;
    };
    const std::vector<Case> cases = {
        {"permission backend", [&] { backend->requestAccessibility(); }},
        {"permission state monitor", [&] { PermissionStateMonitor(backend).requestAccessibility(); }},
        {"window monitor", [] { WindowMonitor::requestAccessibilityPermissions(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(setA11yIsEnabled(false));
        ASSERT_EQ(a11yIsEnabled(), false);
        EXPECT_FALSE(backend->isAccessibilityAllowed());
        c.request();
        EXPECT_TRUE(testsupport::spinUntil([] { return a11yIsEnabled() == true; }, testsupport::hangGuard));
        EXPECT_TRUE(backend->isAccessibilityAllowed());
    }
    Permissions::setBackend(nullptr);

    launcher.kill();
    launcher.waitForFinished(testsupport::hangGuardMs);
}

// The desktop's answer for notifications follows the notification daemon on
// the session bus.
TEST(LinuxPermissionsTest, NotificationsFollowTheNotificationDaemon) {
    if (!QFile::exists("/usr/bin/python3") ||
        QProcess::execute("/usr/bin/python3", {"-c", "import dbusmock"}) != 0)
        GTEST_SKIP() << "python3-dbusmock is not installed";
    auto backend = PermissionBackend::makeLinux();
    auto ask = [&] {
        std::optional<std::optional<bool>> answer;
        backend->isNotificationAllowed([&](std::optional<bool> allowed) { answer = allowed; });
        spin(testsupport::hangGuardMs, [&] { return answer.has_value(); });
        return answer.value_or(std::nullopt);
    };
    EXPECT_EQ(ask(), false);

    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start("/usr/bin/python3", {"-m", "dbusmock", "--session", "--template", "notification_daemon"});
    ASSERT_TRUE(daemon.waitForStarted(testsupport::hangGuardMs));
    spin(testsupport::hangGuardMs, [&] { return ask() == true; });
    EXPECT_EQ(ask(), true);

    PermissionStateMonitor monitor(backend);
    monitor.start(1.0);
    spin(testsupport::hangGuardMs, [&] { return monitor.hasNotificationPermission().has_value(); });
    EXPECT_EQ(monitor.hasNotificationPermission(), true);
    EXPECT_EQ(monitor.appleScriptAllowance(), PermissionBackend::Allowance::full);
    monitor.stop();

    daemon.kill();
    daemon.waitForFinished(testsupport::hangGuardMs);
}

}  // namespace

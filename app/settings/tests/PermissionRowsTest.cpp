// test-labels: display dbus
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <deque>

#include "EventLoop.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "platform/UserDefaults.h"
#include "recorderlink/StatusMenuWarnings.h"
#include "settings/SettingsController.h"
#include "settings/SettingsPermissionsMonitor.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/views/SettingsRows.h"
#include "settings/views/SettingsView.h"

namespace tavrinox {
namespace {

using testsupport::spinUntil;
using P = SettingsPermissionItem::Permission;
using Allowance = SettingsPermissionsMonitor::Allowance;
using Status = SettingsPermissionsMonitor::Status;

// The checker the issue names for the tables: answers as told, the screen
// recording ones one per poll.
class AnsweringBackend : public mnemix::PermissionBackend {
public:
    bool granted = false;
    Allowance automation = Allowance::none;
    std::deque<bool> screenRecording;

    bool isLocationAccessAllowed() override { return granted; }
    bool isAccessibilityAllowed() override { return granted; }
    bool isScreenRecordingAllowed() override {
        if (screenRecording.empty()) return granted;
        const bool next = screenRecording.front();
        if (screenRecording.size() > 1) screenRecording.pop_front();
        ++screenRecordingPolls;
        return next;
    }
    bool isMicrophoneAllowed() override { return granted; }
    bool isKeyboardAllowed() override { return granted; }
    void isNotificationAllowed(std::function<void(std::optional<bool>)> completion) override {
        completion(granted);
    }
    void isAppleScriptAllowed(std::function<void(Allowance)> completion) override { completion(automation); }
    void requestAccessibility() override {}
    void requestScreenRecording() override {}
    void requestMicrophone(std::function<void(bool)> completion) override { completion(granted); }
    void requestNotification(std::function<void(bool)> completion) override { completion(granted); }
    void requestKeyboard() override {}
    void requestLocation(std::function<void(bool)> completion) override { completion(granted); }
    void openSettings(SettingsPage) override {}
    int screenRecordingPolls = 0;
};

// The status item's warnings, counting redraws.
class CountingStatusItem : public StatusMenuWarnings {
public:
    void updateStatusItem() override { ++redraws; }
    int redraws = 0;
};

TEST(PermissionsMonitorTest, StatusTableOfEveryKindAndState) {
    struct Case {
        bool granted;
        Allowance automation;
        Status expected;  // the five plain kinds
        Status automationShows;
    };
    const Status granted{"Granted", true, false}, request{"Request", false, true};
    const std::vector<Case> table{
        {true, Allowance::full, granted, {"Granted", true, false}},
        {false, Allowance::none, request, {"Not Granted", false, false}},
        {true, Allowance::partial, granted, {"Partly Granted", true, false}},
    };
    for (const auto& c : table) {
        auto backend = std::make_shared<AnsweringBackend>();
        backend->granted = c.granted;
        backend->automation = c.automation;
        SettingsPermissionsMonitor monitor({}, backend);
        // Until the first poll nothing is granted.
        EXPECT_EQ(monitor.status(P::accessibility), request);
        EXPECT_EQ(monitor.status(P::automation), (Status{"Not Granted", false, false}));
        monitor.start();
        ASSERT_TRUE(spinUntil([&] { return monitor.status(P::automation) == c.automationShows; }));
        testsupport::spin(100);
        for (P type : {P::accessibility, P::screenRecording, P::location, P::microphone, P::notification})
            EXPECT_EQ(monitor.status(type), c.expected) << static_cast<int>(type);
        EXPECT_EQ(monitor.status(P::automation), c.automationShows);
    }
}

TEST(PermissionsMonitorTest, OneStatusItemRedrawPerRealChangeAndPollingWhileAnyViewHoldsIt) {
    auto backend = std::make_shared<AnsweringBackend>();
    backend->granted = true;
    backend->screenRecording = {false, false, true, true};
    CountingStatusItem item;
    SettingsPermissionsMonitor monitor(
        [&item](bool show) { item.setWarning(&StatusMenuWarnings::showRecorderWarning, show); }, backend);
    int changes = 0;
    QObject::connect(&monitor, &SettingsPermissionsMonitor::changed, [&] { ++changes; });
    monitor.start();
    monitor.start();
    ASSERT_TRUE(spinUntil([&] { return backend->screenRecordingPolls >= 6; }, testsupport::hangGuard));
    // false raised the warning, true cleared it: two redraws, whatever the
    // repeats.
    EXPECT_EQ(item.redraws, 2);
    EXPECT_FALSE(item.showRecorderWarning);
    EXPECT_TRUE(monitor.screenRecordingAllowed());
    // The checker repeats all six at every poll; the window hears only what
    // it shows anew: four grants at the first poll, screen recording at the
    // third (its first false is what the window showed already).
    EXPECT_EQ(changes, 5);

    // Two views started it: the first to leave keeps it polling.
    monitor.stop();
    EXPECT_TRUE(monitor.isPolling());
    monitor.stop();
    EXPECT_FALSE(monitor.isPolling());
    monitor.stop();
    monitor.start();
    EXPECT_TRUE(monitor.isPolling());
}

class PermissionRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>("permission.rows.test",
                                                            dir.path().toStdString() + "/prefs");
        config = settingstest::windowTestConfig(*defaults, dir.path());
        SettingsServices services;
        services.setRecorderWarning = [this](bool show) {
            statusItem.setWarning(&StatusMenuWarnings::showRecorderWarning, show);
        };
        controller().setConfig(config.get());
        controller().setServices(services);
        controller().setDockRetain([](bool) {});
    }
    void TearDown() override {
        if (auto* w = controller().window()) w->close();
        testsupport::spin(50);
        controller().setConfig(nullptr);
        controller().setServices({});
        controller().setDockRetain({});
        for (QProcess* started : {&dunst, &accessibilityBus})
            if (started->state() != QProcess::NotRunning) {
                started->kill();
                started->waitForFinished();
            }
    }
    static SettingsController& controller() { return SettingsController::shared(); }
    QString shown(const QString& title) {
        for (auto* row : controller().view()->findChildren<SettingsViewPermissionRow*>())
            if (row->findChild<QLabel*>("permissionTitle")->text() == title) {
                if (row->findChild<QWidget*>("permissionRequest")->isVisible()) return "Request";
                return row->findChild<QLabel*>("permissionStatus")->text();
            }
        return {};
    }
    static bool onBus(const char* name) {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(name));
    }
    static bool notificationServerOnBus() { return onBus("org.freedesktop.Notifications"); }
    // A session bus that activates nothing: no accessibility bus launcher.
    QString bareSessionBus() {
        const QString file = dir.filePath("bare-session.conf");
        QFile config(file);
        if (!config.open(QIODevice::WriteOnly)) return {};
        config.write("<busconfig><type>session</type><listen>unix:tmpdir=" + QDir::tempPath().toUtf8() +
                     "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                     "<allow own=\"*\"/></policy></busconfig>");
        return file;
    }
    void clickRequest(const QString& title) {
        for (auto* row : controller().view()->findChildren<SettingsViewPermissionRow*>())
            if (row->findChild<QLabel*>("permissionTitle")->text() == title)
                QTest::mouseClick(row->findChild<QAbstractButton*>("permissionRequest"), Qt::LeftButton);
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
    CountingStatusItem statusItem;
    QProcess dunst;
    QProcess accessibilityBus;
};

TEST_F(PermissionRowsTest, RowsFollowTheDesktopWhileOnScreen) {
    ASSERT_FALSE(notificationServerOnBus());
    // The desktop's accessibility bus, up with accessibility off. Its
    // switch lives in memory, here and in a bus the session starts on
    // demand later, so that a new bus starts with it off.
    ASSERT_FALSE(onBus("org.a11y.Bus"));
    ASSERT_EQ(QProcess::execute("dbus-update-activation-environment", {"GSETTINGS_BACKEND=memory"}), 0);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GSETTINGS_BACKEND", "memory");
    accessibilityBus.setProcessEnvironment(environment);
    accessibilityBus.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
    ASSERT_TRUE(accessibilityBus.waitForStarted(testsupport::hangGuardMs));
    ASSERT_TRUE(spinUntil([&] { return onBus("org.a11y.Bus"); }, testsupport::hangGuard));
    controller().show(SettingsGroup::ID::permissionsExtensions);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller().window(), testsupport::hangGuardMs));
    auto& monitor = controller().model()->permissionsMonitor();
    // The rig's X display can be captured; automation has no permission here.
    ASSERT_TRUE(spinUntil([&] { return shown("Screen Recording") == "Granted"; }));
    EXPECT_TRUE(spinUntil([&] { return shown("Automation") == "Granted"; }))
        << shown("Automation").toStdString();
    EXPECT_EQ(shown("Notifications"), "Request");
    EXPECT_EQ(shown("Accessibility"), "Request") << "the bus's switch is off";
    EXPECT_FALSE(statusItem.showRecorderWarning);
    EXPECT_TRUE(monitor.isPolling());

    // "Request" switches the bus's accessibility on. The row says what the
    // screen-text reader can do: granted where it finds a bus it reaches
    // whose switch is on, or that has no switch the app's session bus asks.
    clickRequest("Accessibility");
    EXPECT_TRUE(spinUntil([&] { return shown("Accessibility") == "Granted"; }, testsupport::hangGuard));
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QProcess otherSession;
    otherSession.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + bareSessionBus()});
    ASSERT_TRUE(otherSession.waitForStarted(testsupport::hangGuardMs));
    ASSERT_TRUE(spinUntil([&] { return otherSession.canReadLine(); }, testsupport::hangGuard));
    const QByteArray otherAddress = otherSession.readLine().trimmed();
    struct Case {
        const char* name;
        QByteArray sessionBus;
        QByteArray busAddress;  // $AT_SPI_BUS_ADDRESS, unset when empty
        const char* shows;
    };
    const std::vector<Case> cases = {
        {"the session's bus, its switch on", session, {}, "Granted"},
        // Through sudo: a session bus of the app's own, with no bus launcher;
        // the display's root window names the desktop's bus.
        {"named by the root window", otherAddress, {}, "Granted"},
        {"named by the environment, unreachable", session, "unix:path=/nonexistent/a11y", "Request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("DBUS_SESSION_BUS_ADDRESS", c.sessionBus);
        if (c.busAddress.isEmpty())
            qunsetenv("AT_SPI_BUS_ADDRESS");
        else
            qputenv("AT_SPI_BUS_ADDRESS", c.busAddress);
        EXPECT_TRUE(spinUntil([&] { return shown("Accessibility") == c.shows; }, testsupport::hangGuard))
            << shown("Accessibility").toStdString();
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", session);
    qunsetenv("AT_SPI_BUS_ADDRESS");
    otherSession.kill();
    otherSession.waitForFinished();

    // A notification server appears, then goes: the row follows within a
    // second each time.
    dunst.start("dunst", {});
    ASSERT_TRUE(dunst.waitForStarted(testsupport::hangGuardMs));
    ASSERT_TRUE(spinUntil([&] { return notificationServerOnBus(); }, testsupport::hangGuard));
    EXPECT_TRUE(spinUntil([&] { return shown("Notifications") == "Granted"; }, testsupport::hangGuard));
    testsupport::saveScreenshot(*controller().window(), "PermissionRows-granted");
    dunst.terminate();
    ASSERT_TRUE(dunst.waitForFinished(testsupport::hangGuardMs));
    ASSERT_TRUE(spinUntil([&] { return !notificationServerOnBus(); }, testsupport::hangGuard));
    EXPECT_TRUE(spinUntil([&] { return shown("Notifications") == "Request"; }, testsupport::hangGuard));

    // Where the rig's desktop cannot grant it (no microphone source, no
    // location service), "Request" says what the user does instead.
    for (const QString& title : {QStringLiteral("Microphone"), QStringLiteral("Location")}) {
        SCOPED_TRACE(title.toStdString());
        ASSERT_EQ(shown(title), "Request");
        clickRequest(title);
        const QString remedy =
            SettingsPermissionsMonitor::remedy(title == "Microphone" ? P::microphone : P::location);
        EXPECT_TRUE(spinUntil([&] { return QToolTip::isVisible() && QToolTip::text() == remedy; },
                              testsupport::hangGuard))
            << QToolTip::text().toStdString();
        testsupport::saveScreenshot(*controller().window(),
                                    ("PermissionRowsTest/remedy-" + title).toStdString());
        QToolTip::hideText();
    }

    // Leaving for a page without permissions (the General page's tile counts
    // them too) stops the polling; coming back starts it again.
    for (auto* entry :
         testsupport::namedChild<SettingsViewSidebar>(controller().view(), "sidebar")->entries())
        if (entry->group().id == SettingsGroup::ID::shortcuts)
            QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(60, 24));
    testsupport::spin(50);
    EXPECT_FALSE(monitor.isPolling());
    for (auto* entry :
         testsupport::namedChild<SettingsViewSidebar>(controller().view(), "sidebar")->entries())
        if (entry->group().id == SettingsGroup::ID::permissionsExtensions)
            QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(60, 24));
    testsupport::spin(50);
    EXPECT_TRUE(monitor.isPolling());
}

}  // namespace
}  // namespace tavrinox

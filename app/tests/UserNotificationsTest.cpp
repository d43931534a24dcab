// test-labels: dbus
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "alerts/UserNotifications.h"
#include "platform/session/Notifications.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualTimers.h"

using tavrinox::UserNotificationContent;
using tavrinox::UserNotifications;
namespace ids = tavrinox::notificationIds;

namespace {

// gdbus on the private session bus; the output, none when the call failed.
std::optional<QString> gdbus(const QStringList& args) {
    QProcess p;
    p.start("gdbus", QStringList{"call", "--session"} + args);
    if (!p.waitForFinished(testsupport::hangGuardMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool dbusmockInstalled() {
    return QProcess::execute("/usr/bin/python3", {"-c", "import dbusmock"}) == 0;
}

// dbusmock's notification daemon on the test's session bus.
class NotificationDaemon {
public:
    NotificationDaemon() {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3", {"-m", "dbusmock", "--session", "-t", "notification_daemon"});
        started = process_.waitForStarted(testsupport::hangGuardMs) &&
                  testsupport::spinUntil([] { return platform::DesktopNotifications::isServerPresent(); },
                                         testsupport::hangGuard);
    }
    ~NotificationDaemon() {
        process_.kill();
        process_.waitForFinished(testsupport::hangGuardMs);
        testsupport::spinUntil([] { return !platform::DesktopNotifications::isServerPresent(); });
    }

    bool emitSignal(const QString& signal, const QString& signature, const QString& args) {
        return call({"org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.Notifications", signal,
                     signature, args})
            .has_value();
    }
    // How many Notify calls carried `summary`.
    int notifyCount(const QString& summary) {
        const auto out = call({"org.freedesktop.DBus.Mock.GetMethodCalls", "Notify"});
        return out ? static_cast<int>(out->count("'" + summary + "'")) : -1;
    }

    bool started = false;

private:
    std::optional<QString> call(const QStringList& method) {
        return gdbus(
            QStringList{"-d", "org.freedesktop.Notifications", "-o", "/org/freedesktop/Notifications", "-m"} +
            method);
    }
    QProcess process_;
};

// Posts and waits for the server's answer: its id, none when not shown.
std::optional<std::uint32_t> post(UserNotifications& notifications, const UserNotificationContent& content) {
    std::optional<std::uint32_t> id;
    bool answered = false;
    notifications.add(content, [&](std::optional<std::uint32_t> serverId, const std::string&) {
        id = serverId;
        answered = true;
    });
    testsupport::spinUntil([&] { return answered; }, testsupport::hangGuard);
    return id;
}

class UserNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dbusmockInstalled()) GTEST_SKIP() << "python3-dbusmock is not installed";
    }

    tavrinox::NotificationActions recordingActions() {
        tavrinox::NotificationActions actions;
        actions.reschedule = [this](std::int64_t id, double at) { rescheduled.emplace_back(id, at); };
        actions.showReminder = [this](const std::string& identifier) { shown.push_back(identifier); };
        actions.checkForUpdates = [this] { ++updateChecks; };
        return actions;
    }

    // The user presses `action` on the notification the server knows as `id`.
    void press(NotificationDaemon& daemon, std::uint32_t id, const std::string& action) {
        ASSERT_TRUE(
            daemon.emitSignal("ActionInvoked", "us",
                              QString("[<uint32 %1>, <'%2'>]").arg(id).arg(QString::fromStdString(action))));
    }

    testsupport::ManualTimers clock;
    std::vector<std::pair<std::int64_t, double>> rescheduled;
    std::vector<std::string> shown;
    int updateChecks = 0;
};

const UserNotificationContent reminder{"reminder:42", ids::reminderCategoryId, "Reminder",
                                       "Look at this again"};

TEST_F(UserNotificationsTest, PermissionFollowsTheServerOnTheBus) {
    UserNotifications notifications({}, clock.factory());
    {
        testsupport::LogCapture log;
        notifications.requestAuthorization();
        EXPECT_TRUE(log.contains("User notifications permission denied"));
        EXPECT_FALSE(log.contains("granted"));
    }
    NotificationDaemon daemon;
    ASSERT_TRUE(daemon.started);
    testsupport::LogCapture log;
    notifications.requestAuthorization();
    EXPECT_TRUE(log.contains("User notifications permission granted"));
    EXPECT_FALSE(log.contains("denied"));
}

TEST_F(UserNotificationsTest, SnoozeSendsTheSameNotificationAgainAfterItsDelay) {
    NotificationDaemon daemon;
    ASSERT_TRUE(daemon.started);
    UserNotifications notifications(recordingActions(), clock.factory());
    notifications.registerCategories();
    const auto id = post(notifications, reminder);
    ASSERT_TRUE(id);
    ASSERT_EQ(daemon.notifyCount("Look at this again"), 1);

    press(daemon, *id, ids::reminder30MinutesLaterActionId);
    // Signals keep their order: once the click is handled, so is the snooze.
    press(daemon, *id, ids::defaultActionId);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !shown.empty(); }));
    clock.advance(1799);
    EXPECT_EQ(daemon.notifyCount("Look at this again"), 1);
    clock.advance(1);
    EXPECT_EQ(daemon.notifyCount("Look at this again"), 2);
    clock.advance(3600);
    EXPECT_EQ(daemon.notifyCount("Look at this again"), 2);
    EXPECT_TRUE(rescheduled.empty());
}

TEST_F(UserNotificationsTest, AnswersReachTheirHandlers) {
    NotificationDaemon daemon;
    ASSERT_TRUE(daemon.started);
    UserNotifications notifications(recordingActions(), clock.factory(), [] { return 1000.0; });
    notifications.registerCategories();
    const auto reminderId = post(notifications, reminder);
    const auto updateId = post(notifications, {"update", ids::updateCategoryId, "Update", "A new version"});
    ASSERT_TRUE(reminderId && updateId);

    press(daemon, *reminderId, ids::reminderTomorrowActionId);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !rescheduled.empty(); }));
    EXPECT_EQ(rescheduled, (std::vector<std::pair<std::int64_t, double>>{{42, 1000.0 + 86'400}}));

    press(daemon, *reminderId, ids::defaultActionId);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !shown.empty(); }));
    EXPECT_EQ(shown, std::vector<std::string>{"reminder:42"});

    press(daemon, *updateId, ids::updateActionId);
    ASSERT_TRUE(testsupport::spinUntil([&] { return updateChecks == 1; }));

    // Another program's notification: not ours, nothing runs.
    press(daemon, *updateId + 100, ids::reminderTomorrowActionId);
    press(daemon, *reminderId, ids::defaultActionId);
    ASSERT_TRUE(testsupport::spinUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(rescheduled.size(), 1u);
}

TEST_F(UserNotificationsTest, CategoriesGiveTheirButtons) {
    NotificationDaemon daemon;
    ASSERT_TRUE(daemon.started);
    UserNotifications notifications({}, clock.factory());
    notifications.registerCategories();
    ASSERT_TRUE(post(notifications, reminder));
    const auto calls = gdbus({"-d", "org.freedesktop.Notifications", "-o", "/org/freedesktop/Notifications",
                              "-m", "org.freedesktop.DBus.Mock.GetMethodCalls", "Notify"});
    ASSERT_TRUE(calls);
    for (const char* text :
         {"'Pilvar'", "'Reminder30MinutesLaterActionId'", "'Wait 30m'", "'Wait 15m'",
          "'ReminderOneHourLaterActionId'", "'Wait 1h'", "'ReminderTomorrowActionId'", "'Tomorrow'"})
        EXPECT_TRUE(calls->contains(text)) << text;
    EXPECT_LT(calls->indexOf("'Wait 15m'"), calls->indexOf("'Tomorrow'"));
}

}  // namespace

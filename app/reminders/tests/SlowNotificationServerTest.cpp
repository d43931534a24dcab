// test-labels: dbus display
// Reminder notifications with a notification server on the real session bus
// that answers late or never: a post never waits for it, a late answer still
// lets the next post of the same reminder replace its notification, and an
// answer that never comes is logged as an error delivering it.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QThread>
#include <QTimer>
#include <mutex>

#include "EventLoop.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "alerts/UserNotifications.h"
#include "platform/session/Notifications.h"
#include "reminders/ReminderTime.h"
#include "reminders/RemindersController.h"

using namespace std::chrono_literals;
using tavrinox::UserNotificationContent;
using tavrinox::UserNotifications;

namespace {

// A notification server whose answers come `delayMs` late, or never.
class LateServer : public QDBusVirtualObject {
public:
    explicit LateServer(int delayMs) : delayMs_(delayMs) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Notify") return false;
        const uint replaces = message.arguments().value(1).toUInt();
        {
            std::lock_guard lock(mutex_);
            replaced_.push_back(replaces);
        }
        if (delayMs_ < 0) return true;
        // A server keeps the id of the notification it replaces.
        const uint id = replaces ? replaces : ++lastId_;
        QTimer::singleShot(delayMs_, this,
                           [connection, reply = message.createReply(QVariant::fromValue(id))] {
                               QDBusConnection(connection).send(reply);
                           });
        return true;
    }
    // The replaced id of each Notify call, in order (0: a new one).
    std::vector<uint> replaced() {
        std::lock_guard lock(mutex_);
        return replaced_;
    }

private:
    const int delayMs_;
    uint lastId_ = 0;
    std::mutex mutex_;
    std::vector<uint> replaced_;
};

struct ServerOnBus {
    explicit ServerOnBus(int delayMs) : server(delayMs) {}
    bool start() {
        thread.start();
        server.moveToThread(&thread);
        return connection.registerVirtualObject("/org/freedesktop/Notifications", &server) &&
               connection.registerService("org.freedesktop.Notifications");
    }
    ~ServerOnBus() {
        connection.unregisterService("org.freedesktop.Notifications");
        connection.unregisterObject("/org/freedesktop/Notifications");
        thread.quit();
        thread.wait();
        QDBusConnection::disconnectFromBus("late-server");
    }
    QThread thread;
    LateServer server;
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "late-server");
};

const UserNotificationContent reminder{"reminder:7", tavrinox::notificationIds::reminderCategoryId,
                                       "Reminder: term-c", "Click to open this task"};

// Answers 3 s late, past what a blocking post used to wait: the first post's
// id still arrives, and the next posts replace that notification.
TEST(SlowNotificationServer, ALateAnswerStillLetsTheNextPostReplaceIt) {
    ServerOnBus bus(3000);
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(testsupport::spinUntil([] { return platform::DesktopNotifications::isServerPresent(); },
                                       testsupport::hangGuard));
    UserNotifications notifications({});
    notifications.registerCategories();
    std::vector<std::optional<std::uint32_t>> answers;
    const auto answered = [&](std::optional<std::uint32_t> id, const std::string& error) {
        EXPECT_EQ(error, "");
        answers.push_back(id);
    };
    notifications.add(reminder, answered);
    EXPECT_TRUE(answers.empty()) << "the post does not wait for the server";
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 1; }, testsupport::hangGuard));
    ASSERT_TRUE(answers[0]);
    // Two posts of the same reminder in a row: the second follows the
    // first's answer instead of stacking a notification of its own.
    notifications.add(reminder, answered);
    notifications.add(reminder, answered);
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 3; }, testsupport::hangGuard));
    EXPECT_EQ(bus.server.replaced(), (std::vector<uint>{0, *answers[0], *answers[0]}));
}

// Never answers: the reminder's post is logged as an error once the answer
// limit passed, and the main thread ran meanwhile.
TEST(SlowNotificationServer, AnAnswerThatNeverComesIsLogged) {
    ServerOnBus bus(-1);
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(testsupport::spinUntil([] { return platform::DesktopNotifications::isServerPresent(); },
                                       testsupport::hangGuard));
    UserNotifications notifications({}, mnemix::makeQtMainTimer, {}, 1000);
    notifications.registerCategories();

    testsupport::ManualTimers timers;
    const mnemix::Date now = mnemix::Date::now();
    tavrinox::RemindersControllerServices s;
    s.taggedMoments = [now] {
        mnemix::TaggedMoment due(
            now, "tag:reminder", std::nullopt,
            mnemix::TaggedMoment::DataMap{
                {"title", "term-c"}, {"remindAt", tavrinox::remindAtText(now.timeIntervalSince1970() - 1)}},
            7);
        return std::vector<mnemix::TaggedMoment>{due};
    };
    s.now = [now] { return now; };
    s.timers = timers.factory();
    s.developmentMode = [] { return true; };
    s.snoozeFile = QDir::temp().filePath("slow-notification-server-test.json").toStdString();
    tavrinox::RemindersController controller(s);
    controller.setDelivery(
        [&notifications](const UserNotificationContent& c,
                         tavrinox::RemindersControllerServices::PostFailed failed) {
            notifications.add(c, [failed](std::optional<std::uint32_t>, const std::string& error) {
                if (!error.empty()) failed(error);
            });
        },
        [](const std::string&) {});
    std::vector<std::int64_t> posted;
    QObject::connect(&controller, &tavrinox::RemindersController::checked,
                     [&](std::vector<std::int64_t> ids, bool) { posted = ids; });

    testsupport::LogCapture log;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    controller.timerTask();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !posted.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(posted, std::vector<std::int64_t>{7});
    ASSERT_TRUE(testsupport::spinUntil([&] { return log.contains("Error delivering notification: "); },
                                       testsupport::hangGuard));
    EXPECT_GT(ticks, 10) << "the main thread went on while the server kept the answer";
    EXPECT_EQ(bus.server.replaced().size(), 1u);
}

}  // namespace

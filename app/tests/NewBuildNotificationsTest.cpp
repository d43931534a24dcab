// test-labels: notify
// The new-build listener with the app's notifications over a real
// notification server (dunst on the test's bus), a database in memory and a
// clock the test sets.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>

#include "EventLoop.h"
#include "account/Notifications.h"
#include "account/backend/TreeDatabase.h"
#include "alerts/UserNotifications.h"
#include "platform/UserDefaults.h"

using mnemix::Notifications;
using testsupport::spin;
using testsupport::spinUntil;

namespace {

bool serverOnBus() {
    auto* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

// Notifications the server holds or held: shown, waiting and in its history.
int shownByServer() {
    int total = 0;
    for (const char* what : {"displayed", "waiting", "history"}) {
        QProcess count;
        count.start("dunstctl", {"count", what});
        count.waitForFinished(testsupport::hangGuardMs);
        total += count.readAllStandardOutput().trimmed().toInt();
    }
    return total;
}

struct Listener {
    Listener() { notifications.registerCategories(); }
    void start(std::optional<std::string> branch, std::int64_t running = 100) {
        Notifications::Environment environment;
        environment.center = &notifications;
        environment.defaults = &defaults;
        environment.database = database;
        environment.now = [this] { return now; };
        environment.runningBuild = running;
        listener = std::make_unique<Notifications>(std::move(branch), std::move(environment));
    }
    // Sets the release record and lets the listener hear it.
    void release(const nlohmann::json& value, const std::string& key = "main") {
        database->setValue("releases/" + key, value);
        spin(300);
    }
    std::optional<std::int64_t> lastBuild() { return defaults.integerValue(Notifications::lastBuildKey); }

    QTemporaryDir folder;
    platform::UserDefaults defaults{"test.newbuilds", folder.path().toStdString()};
    std::shared_ptr<mnemix::backend::TreeDatabase> database =
        std::make_shared<mnemix::backend::TreeDatabase>();
    tavrinox::UserNotifications notifications{tavrinox::NotificationActions{}};
    double now = 1'700'000'000.5;
    std::unique_ptr<Notifications> listener;
};

TEST(NewBuildNotifications, EachValueOfTheReleaseRecordIsAnnouncedAsTheThrottleSays) {
    ASSERT_TRUE(spinUntil(serverOnBus));
    Listener l;
    l.start("main");
    const int before = shownByServer();
    struct Step {
        const char* name;
        nlohmann::json record;
        double advance;  // seconds on the clock before the value
        int shown;       // notifications shown so far
    };
    const std::vector<Step> steps{
        {"the running build", {{"buildNumber", 100}}, 0, 0},
        {"an older build", {{"buildNumber", 99}}, 0, 0},
        {"no number", {{"version", "1.2"}}, 0, 0},
        {"a number that is text", {{"buildNumber", "101"}}, 0, 0},
        {"a greater build", {{"buildNumber", 101}, {"notes", "a"}}, 0, 1},
        {"the same build again within 2 days", {{"buildNumber", 101}, {"notes", "b"}}, 3600, 1},
        {"a still greater build at once", {{"buildNumber", 102}}, 1, 2},
        {"the same build just before 2 days", {{"buildNumber", 102}, {"notes", "c"}}, 172799, 2},
        {"the same build after 2 days", {{"buildNumber", 102}, {"notes", "d"}}, 2, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        l.now += step.advance;
        l.release(step.record);
        EXPECT_TRUE(spinUntil([&] { return shownByServer() - before == step.shown; }, testsupport::hangGuard))
            << shownByServer() - before;
    }
    EXPECT_EQ(l.lastBuild(), 102);
    EXPECT_EQ(l.defaults.doubleValue(Notifications::lastDateKey), l.now);

    // A restart clears the date: the pending release is announced again.
    l.listener.reset();
    l.now += 60;
    l.start("main");
    spin(300);
    EXPECT_TRUE(spinUntil([&] { return shownByServer() - before == 4; }, testsupport::hangGuard));
}

TEST(NewBuildNotifications, WithoutAServerNothingIsStoredAndALaterValueIsShownOnceOneRuns) {
    ASSERT_TRUE(spinUntil(serverOnBus));
    // Take the rig's server away.
    std::ifstream pidFile(std::string(std::getenv("PILVAR_TEST_WORLD")) + "/dunst.pid");
    pid_t pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(spinUntil([] { return !serverOnBus(); }));

    Listener l;
    l.start("feature/sync");
    l.release({{"buildNumber", 200}}, "feature_sync");
    EXPECT_FALSE(l.lastBuild());
    EXPECT_EQ(l.defaults.doubleValue(Notifications::lastDateKey), 0.0);

    QProcess dunst;
    dunst.start("dunst", {"-config", qEnvironmentVariable("XDG_CONFIG_HOME") + "/dunst/dunstrc"});
    ASSERT_TRUE(spinUntil(serverOnBus));
    const int before = shownByServer();
    // Another branch's record is not the one watched.
    l.release({{"buildNumber", 300}}, "feature");
    EXPECT_FALSE(l.lastBuild());
    l.release({{"buildNumber", 201}}, "feature_sync");
    EXPECT_TRUE(spinUntil([&] { return shownByServer() - before == 1; }, testsupport::hangGuard));
    EXPECT_EQ(l.lastBuild(), 201);
    EXPECT_EQ(l.listener->newAppVersionRef, "releases/feature_sync");
    dunst.terminate();
    dunst.waitForFinished(testsupport::hangGuardMs);
}

TEST(NewBuildNotifications, NoBranchWatchesNothingAndLeavesTheSettingsAlone) {
    Listener l;
    l.defaults.set(Notifications::lastDateKey, 5.0);
    l.start(std::nullopt);
    l.release({{"buildNumber", 999}});
    EXPECT_FALSE(l.listener->newAppVersionRef);
    EXPECT_FALSE(l.listener->newAppVersionObserver);
    EXPECT_EQ(l.defaults.doubleValue(Notifications::lastDateKey), 5.0);
    EXPECT_FALSE(l.lastBuild());
}

TEST(NewBuildNotifications, TheIdentifiersAndTheCategoriesButtonsAreTheAppsOwn) {
    EXPECT_EQ(Notifications::updateNotificationId, "UpdateNotificationId");
    EXPECT_EQ(Notifications::updateCategoryId, "UpdateCategoryId");
    EXPECT_EQ(Notifications::updateActionId, "UpdateActionId");
    EXPECT_EQ(Notifications::reminderCategoryId, "ReminderCategoryId");
    EXPECT_EQ(Notifications::reminderOpenActionId, "ReminderOpenActionId");
    EXPECT_EQ(Notifications::reminder15MinutesLaterActionId, "Reminder15MinutesLaterActionId");
    EXPECT_EQ(Notifications::reminder30MinutesLaterActionId, "Reminder30MinutesLaterActionId");
    EXPECT_EQ(Notifications::reminderOneHourLaterActionId, "ReminderOneHourLaterActionId");
    EXPECT_EQ(Notifications::reminderTomorrowActionId, "ReminderTomorrowActionId");
    EXPECT_EQ(&tavrinox::notificationIds::updateCategoryId, &Notifications::updateCategoryId);
}

}  // namespace

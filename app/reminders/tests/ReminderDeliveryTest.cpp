// test-labels: notify slow
// Due reminders as desktop notifications through dunst, on a clock the test
// moves by hand: the reminders stored by the real recorder, the minute
// check, the snooze chosen in dunst's action menu (also across a restart),
// "Tomorrow", and a click that opens the reminders window; a snoozes file
// too large to be read.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "../../tests/RealRecorderRun.h"
#include "EventLoop.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "Screenshots.h"
#include "alerts/UserNotifications.h"
#include "ask/CoreDataController.h"
#include "db/DBStorage.h"
#include "monitor/ActivityQueries.h"
#include "platform/session/Notifications.h"
#include "reminders/ReminderSnoozes.h"
#include "reminders/ReminderTime.h"
#include "reminders/RemindersController.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mnemix::Date;
using tavrinox::RemindersController;

namespace {

// dunst with a menu program of the test's: it writes what dunst offers to
// "menu-in.txt" and picks the first line holding the text in "choice".
class Dunst {
public:
    explicit Dunst(const QString& dir) : dir_(dir) {
        std::ifstream pidFile(std::string(std::getenv("PILVAR_TEST_WORLD")) + "/dunst.pid");
        pid_t rigDunst = 0;
        if (pidFile >> rigDunst && rigDunst > 0) ::kill(rigDunst, SIGTERM);
        testsupport::spinUntil([] { return !platform::DesktopNotifications::isServerPresent(); },
                               testsupport::hangGuard);
        const QString menu = dir + "/menu.sh";
        writeFile(menu, "#!/bin/sh\ncat > '" + dir + "/menu-in.txt'\ngrep -F -- \"$(cat '" + dir +
                            "/choice')\" '" + dir + "/menu-in.txt' | head -n 1\n");
        QFile::setPermissions(menu, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(dir + "/dunstrc",
                  "[global]\n    timeout = 0\n    stack_duplicates = false\n    dmenu = " + menu + "\n");
        process_.start("dunst", {"-config", dir + "/dunstrc"});
        started = process_.waitForStarted(testsupport::hangGuardMs) &&
                  testsupport::spinUntil([] { return platform::DesktopNotifications::isServerPresent(); },
                                         testsupport::hangGuard);
    }
    ~Dunst() {
        process_.terminate();
        process_.waitForFinished(testsupport::hangGuardMs);
    }
    static int displayed() {
        QProcess count;
        count.start("dunstctl", {"count", "displayed"});
        count.waitForFinished(testsupport::hangGuardMs);
        return count.readAllStandardOutput().trimmed().toInt();
    }
    // Opens the action menu and picks the entry holding `text`.
    void choose(const QString& text) {
        writeFile(dir_ + "/choice", text);
        QFile::remove(dir_ + "/menu-in.txt");
        QProcess::execute("dunstctl", {"context"});
    }
    QString offered() const {
        QFile f(dir_ + "/menu-in.txt");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // A click on the newest notification.
    static void click() { QProcess::execute("dunstctl", {"action", "0"}); }

    bool started = false;

private:
    static void writeFile(const QString& path, const QString& text) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
    }
    QString dir_;
    QProcess process_;
};

class ReminderDeliveryTest : public fakerecorder::RealRecorderFixture {
protected:
    std::vector<mnemix::TaggedMoment> stored() const { return storedMoments(); }
    std::optional<mnemix::TaggedMoment> storedTitled(const std::string& title) const {
        for (auto& m : stored())
            if (m.data && m.data->count("title") && m.data->at("title") == title) return m;
        return std::nullopt;
    }
    // Services over the real recorder and the reminders it stored.
    tavrinox::RemindersControllerServices storedServices() {
        tavrinox::RemindersControllerServices s;
        s.recorder = [this] { return recorder.link; };
        s.taggedMoments = [this] { return stored(); };
        s.taggedMoment = [this](std::int64_t id) -> std::optional<mnemix::TaggedMoment> {
            for (auto& m : stored())
                if (m.id == id) return m;
            return std::nullopt;
        };
        return s;
    }
    void store(const std::string& title, const std::string& remindAt) {
        mnemix::TaggedMoment moment(Date::now(), "tag:reminder", std::nullopt,
                                    mnemix::TaggedMoment::DataMap{{"title", title}, {"remindAt", remindAt}});
        nlohmann::json json;
        to_json(json, moment);
        recorder.link->saveTaggedMoment(json, [](bool, tavrinox::RequestError) {});
    }
};

}  // namespace

TEST_F(ReminderDeliveryTest, TodaysDueRemindersAreNotifiedSnoozedMovedAndOpened) {
    if (HasFatalFailure()) return;
    Dunst dunst(QString::fromStdString(path("")));
    ASSERT_TRUE(dunst.started);

    const QDate today = QDate::currentDate();
    const auto local = [](QDate day, int h, int m, int s = 0) {
        return static_cast<double>(QDateTime(day, QTime(h, m, s), Qt::LocalTime).toSecsSinceEpoch());
    };
    using tavrinox::remindAtText;
    store("Standup notes", remindAtText(local(today, 10, 0)));
    store("Yesterday's", remindAtText(local(today.addDays(-1), 10, 0)));
    store("Later today", remindAtText(local(today, 23, 0)));
    store("Blank first", " 123");
    store("Letter after", "123x");
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored().size() == 5; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    const std::int64_t standup = *storedTitled("Standup notes")->id;

    // The clock: 09:59:30 today when the controller starts, moved by hand.
    testsupport::ManualTimers timers;
    const double base = local(today, 9, 59, 30);
    const auto now = [&] { return Date::fromTimeIntervalSince1970(base + timers.now); };
    bool development = true;
    std::vector<std::string> posts;
    tavrinox::NotificationActions actions;
    RemindersController* controller = nullptr;
    actions.showReminder = [&](const std::string& id) { controller->openReminder(id); };
    actions.redeliver = [&](const std::string& id, double s) { controller->snooze(id, s); };
    actions.reschedule = [&](std::int64_t id, double at) {
        controller->reschedule(id, Date::fromTimeIntervalSince1970(at));
    };
    tavrinox::UserNotifications notifications(actions, timers.factory(),
                                              [&] { return now().timeIntervalSince1970(); });
    notifications.registerCategories();

    struct Check {
        std::vector<std::int64_t> posted;
        bool redDot;
    };
    std::vector<Check> checks;
    auto make = [&] {
        auto s = storedServices();
        // One more due now that has no id: counted, never posted.
        s.taggedMoments = [&] {
            auto all = stored();
            all.emplace_back(Date::now(), "tag:reminder", std::nullopt,
                             mnemix::TaggedMoment::DataMap{{"title", "No id"},
                                                           {"remindAt", remindAtText(local(today, 9, 0))}});
            return all;
        };
        s.now = now;
        s.timers = timers.factory();
        s.developmentMode = [&] { return development; };
        s.post = [&](const tavrinox::UserNotificationContent& c,
                     tavrinox::RemindersControllerServices::PostFailed) {
            posts.push_back(c.identifier + " " + c.title);
            notifications.add(c);
        };
        s.withdraw = [&](const std::string& id) { notifications.remove(id); };
        s.snoozeFile = path("snoozes.json");
        auto c = std::make_unique<RemindersController>(s);
        QObject::connect(c.get(), &RemindersController::checked,
                         [&](std::vector<std::int64_t> posted, bool redDot) {
                             checks.push_back({posted, redDot});
                         });
        return c;
    };
    auto owned = make();
    controller = owned.get();
    controller->start();
    double startedAt = 0;
    // Moves the clock to `t` (seconds after base) and waits for the checks
    // that ran on the way: 15 s after start, then every 60 s.
    const auto advanceTo = [&](double t) {
        std::size_t ticks = 0;
        for (double at = startedAt + 60; at <= t; at += 60) ticks += at > timers.now;
        if (startedAt + 15 > timers.now && startedAt + 15 <= t) ++ticks;
        const std::size_t expected = checks.size() + ticks;
        timers.advanceTo(t);
        EXPECT_TRUE(
            testsupport::spinUntil([&] { return checks.size() >= expected; }, testsupport::hangGuard));
        testsupport::spin(100);
    };
    const std::vector<std::int64_t> none, justStandup{standup};

    advanceTo(15);  // 09:59:45: not due yet; yesterday's keeps the dot
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].posted, none);
    EXPECT_TRUE(checks[0].redDot);
    advanceTo(59);
    EXPECT_EQ(checks.size(), 1u);
    advanceTo(60);  // 10:00:30
    EXPECT_EQ(checks.back().posted, justStandup);
    advanceTo(120);  // 10:01:30: again, under the same identifier
    EXPECT_EQ(checks.back().posted, justStandup);
    EXPECT_EQ(posts, std::vector<std::string>(
                         2, "reminder:" + std::to_string(standup) + " Reminder: Standup notes"));
    EXPECT_TRUE(testsupport::spinUntil([] { return Dunst::displayed() == 1; }, testsupport::hangGuard))
        << Dunst::displayed();

    // Each wait from dunst's menu, which offers the four buttons, holds the
    // reminder back for its time; the first also across a restart.
    const auto snoozedUntil = [&]() -> std::optional<double> {
        QFile f(QString::fromStdString(path("snoozes.json")));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        const auto json = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
        const std::string key = "reminder:" + std::to_string(standup);
        if (!json.is_object() || !json.contains(key) || !json[key].is_number()) return std::nullopt;
        return json[key].get<double>();
    };
    struct Wait {
        const char* button;
        double seconds;
        bool restart;
    };
    for (const Wait& wait :
         {Wait{"Wait 15m", 900, true}, Wait{"Wait 30m", 1800, false}, Wait{"Wait 1h", 3600, false}}) {
        SCOPED_TRACE(wait.button);
        ASSERT_TRUE(testsupport::spinUntil([] { return Dunst::displayed() == 1; }, testsupport::hangGuard));
        const double chosenAt = timers.now;
        const std::size_t postsBefore = posts.size();
        dunst.choose(wait.button);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return snoozedUntil().has_value(); }, testsupport::hangGuard))
            << dunst.offered().toStdString();
        EXPECT_EQ(*snoozedUntil(), base + chosenAt + wait.seconds);
        for (const char* button : {"Wait 15m", "Wait 30m", "Wait 1h", "Tomorrow"})
            EXPECT_TRUE(dunst.offered().contains(button)) << button << "\n" << dunst.offered().toStdString();
        advanceTo(chosenAt + 60);
        EXPECT_EQ(checks.back().posted, none);
        if (wait.restart) {
            advanceTo(chosenAt + 70);
            owned.reset();
            startedAt = timers.now;
            owned = make();
            controller = owned.get();
            controller->start();
            advanceTo(startedAt + 15);
            EXPECT_EQ(checks.back().posted, none);
        }
        advanceTo(chosenAt + wait.seconds - 1);
        EXPECT_EQ(checks.back().posted, none);
        EXPECT_EQ(posts.size(), postsBefore);
        advanceTo(chosenAt + wait.seconds + 1);  // it fires once, then the checks post it again
        ASSERT_EQ(posts.size(), postsBefore + 1);
        EXPECT_FALSE(snoozedUntil());
        advanceTo(startedAt + 60 * std::ceil((chosenAt + wait.seconds + 1 - startedAt) / 60));
        EXPECT_EQ(checks.back().posted, justStandup);
    }

    // A click opens the reminders window on that reminder.
    Dunst::click();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return controller->window()->isVisible() && controller->model(); }, testsupport::hangGuard));
    EXPECT_EQ(controller->model()->reminder().id, standup);
    EXPECT_EQ(controller->window()->objectName(), "reminders-window");
    EXPECT_EQ(controller->window()->size(), QSize(1100, 720));
    testsupport::spin(500);
    testsupport::saveScreenshot(*controller->window(), "ReminderDeliveryTest/opened-from-notification");
    controller->close();
    EXPECT_FALSE(controller->window()->isVisible());

    // "Tomorrow" stores now + 86,400 s and nothing else changes.
    advanceTo(timers.now + 60);
    EXPECT_EQ(checks.back().posted, justStandup);
    EXPECT_TRUE(testsupport::spinUntil([] { return Dunst::displayed() == 1; }, testsupport::hangGuard));
    const auto before = *storedTitled("Standup notes");
    const double clicked = now().timeIntervalSince1970();
    dunst.choose("Tomorrow");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return storedTitled("Standup notes")->data->at("remindAt") != before.data->at("remindAt"); },
        testsupport::hangGuard))
        << dunst.offered().toStdString();
    const auto after = *storedTitled("Standup notes");
    EXPECT_EQ(after.data->at("remindAt"), remindAtText(clicked + 86'400));
    EXPECT_TRUE(after.data->at("remindAt").ends_with(".0"));
    auto unchanged = *after.data;
    unchanged["remindAt"] = before.data->at("remindAt");
    EXPECT_EQ(unchanged, *before.data);
    advanceTo(timers.now + 60);
    EXPECT_EQ(checks.back().posted, none);
    EXPECT_TRUE(checks.back().redDot);

    // In release mode the dot is always hidden.
    development = false;
    advanceTo(timers.now + 60);
    EXPECT_FALSE(checks.back().redDot);
    for (const auto& check : checks)
        for (std::int64_t id : check.posted) EXPECT_EQ(id, standup);
}

// A snooze that came due while the app was down is shown at the next start,
// once the reminders can be read, and stays in the file until then.
TEST_F(ReminderDeliveryTest, ASnoozeDueWhileTheAppWasDownIsShownAtTheNextStart) {
    if (HasFatalFailure()) return;
    Dunst dunst(QString::fromStdString(path("")));
    ASSERT_TRUE(dunst.started);
    const QDate today = QDate::currentDate();
    const double lateToday =
        static_cast<double>(QDateTime(today, QTime(23, 59), Qt::LocalTime).toSecsSinceEpoch());
    store("Call the bank", tavrinox::remindAtText(lateToday));
    ASSERT_TRUE(testsupport::spinUntil([&] { return storedTitled("Call the bank").has_value(); },
                                       testsupport::hangGuard))
        << fakerecorder::readAll(output);
    const std::int64_t id = *storedTitled("Call the bank")->id;
    const std::string key = "reminder:" + std::to_string(id);

    testsupport::ManualTimers timers;
    const double base = Date::now().timeIntervalSince1970();
    const auto now = [&] { return Date::fromTimeIntervalSince1970(base + timers.now); };
    {
        std::ofstream file(path("snoozes.json"));
        file << nlohmann::json{{key, base - 120}}.dump();
    }
    const auto kept = [&] {
        QFile f(QString::fromStdString(path("snoozes.json")));
        if (!f.open(QIODevice::ReadOnly)) return false;
        const auto json = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
        return json.is_object() && json.contains(key);
    };
    tavrinox::UserNotifications notifications({}, timers.factory(),
                                              [&] { return now().timeIntervalSince1970(); });
    notifications.registerCategories();
    std::vector<std::string> posts;
    bool ready = false;
    auto s = storedServices();
    s.storeReady = [&] { return ready; };
    s.now = now;
    s.timers = timers.factory();
    s.developmentMode = [] { return true; };
    s.post = [&](const tavrinox::UserNotificationContent& c,
                 tavrinox::RemindersControllerServices::PostFailed) {
        posts.push_back(c.identifier + " " + c.title);
        notifications.add(c);
    };
    s.snoozeFile = path("snoozes.json");
    RemindersController controller(s);
    controller.start();

    // Not readable yet: nothing is shown, and the snooze stays.
    timers.advanceTo(1);
    testsupport::spin(200);
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(kept());
    ready = true;
    timers.advanceTo(1 + tavrinox::ReminderSnoozes::retryDelay);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !posts.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(posts, std::vector<std::string>{key + " Reminder: Call the bank"});
    EXPECT_FALSE(kept());
    EXPECT_TRUE(testsupport::spinUntil([] { return Dunst::displayed() == 1; }, testsupport::hangGuard))
        << Dunst::displayed();
}

// In a new HOME the snoozes' folder does not exist, and the chat store's
// start removes it again when empty: a snooze still reaches the file, and
// the next start holds the reminder back until its time.
TEST_F(ReminderDeliveryTest, ASnoozeInANewHomeIsHeldAcrossARestart) {
    if (HasFatalFailure()) return;
    const QDate today = QDate::currentDate();
    const double noon = static_cast<double>(QDateTime(today, QTime(12, 0), Qt::LocalTime).toSecsSinceEpoch());
    store("Water the plants", tavrinox::remindAtText(noon - 60));
    ASSERT_TRUE(testsupport::spinUntil([&] { return storedTitled("Water the plants").has_value(); },
                                       testsupport::hangGuard))
        << fakerecorder::readAll(output);
    const std::int64_t id = *storedTitled("Water the plants")->id;
    const std::string key = "reminder:" + std::to_string(id);

    // The app's data folder under the app's name, as the app names itself.
    const QByteArray dataHome = QByteArray::fromStdString(path("new-home/.local/share"));
    struct Restore {
        QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        QString name = QCoreApplication::applicationName();
        ~Restore() {
            qputenv("XDG_DATA_HOME", dataHome);
            QCoreApplication::setApplicationName(name);
        }
    } restore;
    qputenv("XDG_DATA_HOME", dataHome);
    QCoreApplication::setApplicationName("Pilvar");

    testsupport::ManualTimers timers;
    const auto now = [&] { return Date::fromTimeIntervalSince1970(noon + timers.now); };
    std::vector<std::vector<std::int64_t>> checks;
    std::vector<std::string> posts;
    const auto make = [&] {
        auto s = storedServices();
        s.now = now;
        s.timers = timers.factory();
        s.developmentMode = [] { return true; };
        s.post = [&](const tavrinox::UserNotificationContent& c,
                     tavrinox::RemindersControllerServices::PostFailed) { posts.push_back(c.identifier); };
        auto c = std::make_unique<RemindersController>(s);
        QObject::connect(c.get(), &RemindersController::checked,
                         [&](std::vector<std::int64_t> posted, bool) { checks.push_back(posted); });
        c->start();
        return c;
    };
    const auto checkAt = [&](double t) {
        const std::size_t before = checks.size();
        timers.advanceTo(t);
        EXPECT_TRUE(testsupport::spinUntil([&] { return checks.size() > before; }, testsupport::hangGuard));
        return checks.empty() ? std::vector<std::int64_t>{} : checks.back();
    };
    const std::vector<std::int64_t> none, justThis{id};

    auto controller = make();
    // What the app's chat store does at start with its own empty folder,
    // which is the snoozes' folder too.
    tavrinox::CoreDataController::removeEmptyDefaultStoreFolder(
        *tavrinox::CoreDataController::defaultDirectoryURL());
    EXPECT_EQ(checkAt(15), justThis);
    controller->snooze(key, 900);
    const fs::path file = fs::path(dataHome.toStdString()) / "Pilvar" / "reminder-snoozes.json";
    EXPECT_TRUE(fs::exists(file)) << file;

    controller.reset();
    timers.advanceTo(100);
    controller = make();
    EXPECT_EQ(checkAt(115), none);
    EXPECT_EQ(checkAt(160), none);
    const std::size_t before = posts.size();
    timers.advanceTo(15 + 900 + 1);
    EXPECT_TRUE(testsupport::spinUntil([&] { return posts.size() > before; }, testsupport::hangGuard));
    EXPECT_EQ(posts.back(), key);
}

namespace {

// The snoozes' file is the app's own small file: one larger than a settings
// file may be is not read, and the snoozes in it are dropped, saying why.
TEST(ReminderSnoozesFile, AFileLargerThanASettingsFileIsNotRead) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("snoozes.json").toStdString();
    testsupport::ManualTimers timers;
    struct Case {
        const char* name;
        std::size_t padding;
        bool read;
    };
    for (const auto& c : {Case{"small", 0, true}, Case{"too large", 5 << 20, false}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::trunc)
            << nlohmann::json{{"reminder:1", 4e9}, {"pad", std::string(c.padding, ' ')}}.dump();
        testsupport::LogCapture log;
        tavrinox::ReminderSnoozes snoozes(
            file, timers.factory(), [] { return 1e9; }, [](const std::string&) { return true; });
        snoozes.load();
        EXPECT_EQ(snoozes.pending().count("reminder:1"), c.read ? 1u : 0u);
        EXPECT_EQ(log.contains("is too large (over 4194304 bytes)"), !c.read)
            << ::testing::PrintToString(log.messages());
    }
}

}  // namespace

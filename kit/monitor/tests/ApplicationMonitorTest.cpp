#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <any>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "LogCapture.h"
#include "ManualTimerHelpers.h"
#include "common/EventExtensions.h"
#include "db/Application.h"
#include "db/DBStorage.h"
#include "monitor/ApplicationMonitor.h"
#include "monitor/WorkspaceApplications.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

using namespace mnemix;
namespace WN = mnemix::WorkspaceNotification;

namespace {

constexpr std::int64_t launchMs = 1'700'000'000'250;

RunningApplication app(pid_t pid, const char* bundleId, std::int64_t launch = launchMs, bool active = false,
                       bool hidden = false) {
    RunningApplication a;
    a.processIdentifier = pid;
    if (bundleId) a.bundleIdentifier = bundleId;
    a.bundleURL = std::string("/usr/share/applications/") + (bundleId ? bundleId : "x") + ".desktop";
    a.executableURL = std::string("/usr/bin/") + (bundleId ? bundleId : "x");
    a.localizedName = bundleId ? bundleId : "x";
    a.launchDateMs = launch;
    a.isActive = active;
    a.isHidden = hidden;
    return a;
}

Notification note(const char* name, const RunningApplication& a) {
    return Notification{name, std::map<std::string, std::any>{{NSWorkspaceApplicationKey, a}}};
}

// What the window monitor would add to the run lookups.
struct RecordServices : ApplicationRunServices {
    using ApplicationRunServices::ApplicationRunServices;
    std::optional<std::string> documentFor(std::uint32_t) const override { return std::nullopt; }
    std::optional<std::uint32_t> focusWindowID() const override { return std::nullopt; }
};

struct Published {
    std::string channel, event;
    std::optional<std::string> data;
};

class ApplicationMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
    }

    std::unique_ptr<ApplicationMonitor> makeMonitor() {
        ApplicationMonitor::Services s;
        s.database = [this] { return pool; };
        s.runningApplications = [this] { return running; };
        s.publish = [this](const std::string& c, const std::string& e, const std::optional<std::string>& d) {
            published.push_back({c, e, d});
        };
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        s.markLostWindows = [this](sql::Database& db) {
            ++markLostCalls;
            if (failMarkLost) db.execute("select * from NoSuchTable");
        };
        s.timerFactory = timers.factory();
        return std::make_unique<ApplicationMonitor>(std::move(s));
    }

    template <class T>
    std::optional<T> value(const std::string& sql) {
        return pool->read([&](sql::Database& db) { return sql::fetchValue<T>(db, sql); });
    }
    int count(const std::string& sql) { return value<int>(sql).value_or(-1); }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (auto& p : published) out.push_back(p.event);
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
    std::vector<RunningApplication> running;
    std::vector<Published> published;
    std::vector<std::string> logLines;
    int markLostCalls = 0;
    bool failMarkLost = false;
    monitortest::ManualTimers timers;
};

}  // namespace

TEST_F(ApplicationMonitorTest, StartClosesWhatACrashLeftOpenAtTheHeartbeatAndReattachesRunningApps) {
    // The previous recorder: two runs with open states, then a crash.
    pool->write([&](sql::Database& db) {
        auto survivor = db::ApplicationRun::findOrCreate(db, app(10, "editor", launchMs, true));
        auto crashed = db::ApplicationRun::findOrCreate(db, app(11, "viewer", launchMs + 5, false, true));
        (void)survivor;
        (void)crashed;
        db.execute("update ApplicationMonitorHeartbeat set aliveAt = '2024-05-01 10:00:00' where id = 1");
    });
    ASSERT_EQ(count("select count(*) from ApplicationState where endedAt is null"), 2);

    running = {
        app(20, "editor", launchMs, true),  // same launch, new recorder sees another pid
        app(21, nullptr),                   // cannot be named: skipped, must not block the close-out
        app(-1, "ghost"),
        app(22, "nolaunch"),
    };
    running[3].launchDateMs.reset();

    auto monitor = makeMonitor();
    monitor->start();

    EXPECT_EQ(markLostCalls, 1);
    EXPECT_EQ(count("select count(*) from ApplicationRun"), 2);
    EXPECT_EQ(count("select count(*) from Application"), 2);
    // The crashed run ends at the heartbeat, as not observed.
    EXPECT_EQ(value<std::string>("select terminatedAt from ApplicationRun r join Application a on "
                                 "a.id = r.applicationId where bundleIdentifier = 'viewer'"),
              "2024-05-01 10:00:00");
    EXPECT_EQ(count("select reveivedDidTerminate from ApplicationRun r join Application a on "
                    "a.id = r.applicationId where bundleIdentifier = 'viewer'"),
              0);
    // Every state ends there too, the survivor's included.
    EXPECT_EQ(
        count("select count(*) from ApplicationState where endedAt = '2024-05-01 10:00:00' and didEnd = 0"),
        2);
    EXPECT_EQ(count("select count(*) from ApplicationState"), 2);
    // The survivor's run is open again and in the map under its new pid.
    EXPECT_EQ(count("select count(*) from ApplicationRun where terminatedAt is null"), 1);
    const auto state = monitor->state();
    ASSERT_EQ(state.size(), 1u);
    ASSERT_TRUE(state.count(20));
    EXPECT_EQ(state.at(20).app->bundleIdentifier, "editor");
    EXPECT_FALSE(state.at(20).terminatedAt);
    ASSERT_TRUE(RecordServices(*monitor).applicationRun(20));
    EXPECT_FALSE(RecordServices(*monitor).applicationRun(21));

    // A new application found running gets its states started as not seen.
    auto second = makeMonitor();
    running = {app(30, "fresh", launchMs, false, true)};
    second->start();
    EXPECT_EQ(count("select count(*) from ApplicationState where state = 'hidden' and didStart = 0 and "
                    "endedAt is null"),
              1);
}

TEST_F(ApplicationMonitorTest, AFailedStartRollsBackLogsAndStillStartsTheHeartbeat) {
    pool->write(
        [&](sql::Database& db) { db::ApplicationRun::findOrCreate(db, app(10, "editor", launchMs, true)); });
    failMarkLost = true;
    running = {app(10, "editor")};
    testsupport::LogCapture log;
    auto monitor = makeMonitor();
    monitor->start();

    EXPECT_EQ(count("select count(*) from ApplicationRun where terminatedAt is null"), 1);
    EXPECT_EQ(count("select count(*) from ApplicationState where endedAt is null"), 1);
    EXPECT_TRUE(monitor->state().empty());
    bool logged = false;
    for (auto& m : log.messages()) logged = logged || m.rfind("start ", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_EQ(timers.armedInterval(), 10.0);
}

TEST_F(ApplicationMonitorTest, HeartbeatRewritesTheOneRowEveryTenSeconds) {
    pool->write([](sql::Database& db) {
        db.execute("update ApplicationMonitorHeartbeat set aliveAt = '2001-01-01 00:00:00' where id = 1");
    });
    auto monitor = makeMonitor();
    monitor->start();
    EXPECT_EQ(timers.armedInterval(), 10.0);
    EXPECT_EQ(value<std::string>("select aliveAt from ApplicationMonitorHeartbeat where id = 1"),
              "2001-01-01 00:00:00");

    const std::string before = *value<std::string>("select datetime('now', '-1 second')");
    EXPECT_EQ(timers.fireAll(), 1);
    const auto aliveAt = value<std::string>("select aliveAt from ApplicationMonitorHeartbeat where id = 1");
    ASSERT_TRUE(aliveAt);
    EXPECT_GE(*aliveAt, before);
    EXPECT_EQ(count("select count(*) from ApplicationMonitorHeartbeat"), 1);
    // Re-armed for the next tick.
    EXPECT_EQ(timers.armedInterval(), 10.0);

    // A failing write is printed and the next tick tries again.
    pool->write(
        [](sql::Database& db) { db.execute("alter table ApplicationMonitorHeartbeat rename to Gone"); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(timers.fireAll(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(timers.armedInterval(), 10.0);

    // A gone monitor's timer does nothing.
    monitor.reset();
    EXPECT_EQ(timers.fireAll(), 0);
}

TEST_F(ApplicationMonitorTest, NotificationSequencesGiveTheirRowsAndBroadcasts) {
    struct Step {
        const char* name;
        RunningApplication app;
    };
    struct Case {
        const char* behaviour;
        std::vector<Step> steps;
        std::vector<std::string> broadcasts;
        int runs;
        int openRuns;
        // state, didStart, didEnd (-1: open) of every state row, by id
        std::vector<std::tuple<std::string, int, int>> states;
        bool inMap;
    };
    const auto editor = app(40, "editor");
    const auto unnamed = app(41, nullptr);
    const std::vector<Case> cases = {
        {"activate twice broadcasts only the first",
         {{WN::didActivateApplication, editor}, {WN::didActivateApplication, editor}},
         {"applicationDidActivate"},
         1,
         1,
         {{"active", 1, -1}},
         true},
        {"deactivate without an active state writes nothing",
         {{WN::didDeactivateApplication, editor}},
         {},
         0,
         0,
         {},
         false},
        {"unhide without a hidden state writes nothing",
         {{WN::didUnhideApplication, editor}},
         {},
         0,
         0,
         {},
         false},
        {"hide and unhide pair up and never broadcast",
         {{WN::didHideApplication, editor}, {WN::didUnhideApplication, editor}},
         {},
         1,
         1,
         {{"hidden", 1, 1}},
         true},
        {"activate then deactivate",
         {{WN::didActivateApplication, editor}, {WN::didDeactivateApplication, editor}},
         {"applicationDidActivate", "applicationDidDeactivate"},
         1,
         1,
         {{"active", 1, 1}},
         true},
        {"terminate of an unknown process creates and ends its run",
         {{WN::didTerminateApplication, editor}},
         {"applicationDidTerminate"},
         1,
         0,
         {},
         false},
        {"terminate ends the open states with the run",
         {{WN::didLaunchApplication, editor},
          {WN::didActivateApplication, editor},
          {WN::didHideApplication, editor},
          {WN::didTerminateApplication, editor}},
         {"applicationDidLaunch", "applicationDidActivate", "applicationDidTerminate"},
         1,
         0,
         {{"active", 1, 1}, {"hidden", 1, 1}},
         false},
        {"launch broadcasts also for a known run, will-launch does nothing more",
         {{WN::willLaunchApplication, editor},
          {WN::didLaunchApplication, editor},
          {WN::didLaunchApplication, editor}},
         {"applicationDidLaunch", "applicationDidLaunch"},
         1,
         1,
         {},
         true},
        {"activate of an unseen active application keeps the state its run starts with",
         {{WN::didActivateApplication, app(40, "editor", launchMs, true)},
          {WN::didActivateApplication, app(40, "editor", launchMs, true)}},
         {"applicationDidActivate"},
         1,
         1,
         {{"active", 0, -1}},
         true},
        {"an application without a bundle identifier changes nothing",
         {{WN::didLaunchApplication, unnamed}, {WN::didActivateApplication, unnamed}},
         {},
         0,
         0,
         {},
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        pool = DBStorage::open(dir.filePath(QString("case%1.db").arg(++n)).toStdString(), false);
        ASSERT_TRUE(pool);
        published.clear();
        auto monitor = makeMonitor();
        for (const auto& step : c.steps) monitor->handleAppNotification(note(step.name, step.app));
        EXPECT_EQ(events(), c.broadcasts);
        for (const auto& p : published) EXPECT_EQ(p.channel, "system");
        EXPECT_EQ(count("select count(*) from ApplicationRun"), c.runs);
        EXPECT_EQ(count("select count(*) from ApplicationRun where terminatedAt is null"), c.openRuns);
        const auto rows = pool->read([](sql::Database& db) {
            return sql::Row::fetchAll(
                db, "select state, didStart, didEnd, endedAt from ApplicationState order by id");
        });
        std::vector<std::tuple<std::string, int, int>> states;
        for (const auto& r : rows)
            states.emplace_back(*r.get<std::string>("state"), *r.get<int>("didStart"),
                                r.get<std::string>("endedAt") ? *r.get<int>("didEnd") : -1);
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(monitor->state().count(40) > 0, c.inMap);
        if (c.runs == 1 && c.openRuns == 0) {
            EXPECT_EQ(count("select reveivedDidTerminate from ApplicationRun"), 1);
        }
    }
}

TEST_F(ApplicationMonitorTest, LogsNotificationsWithoutAnApplicationAndUnhandledNames) {
    auto monitor = makeMonitor();
    monitor->handleAppNotification(Notification{WN::didLaunchApplication, std::nullopt});
    monitor->handleAppNotification(note("NSWorkspaceDidMountNotification", app(50, "editor")));
    ASSERT_EQ(logLines.size(), 2u);
    EXPECT_EQ(logLines[0],
              "handleAppNotification name = NSWorkspaceDidLaunchApplicationNotification "
              "runningApplication missing");
    EXPECT_EQ(
        logLines[1].rfind("handleAppNotification: unhandled: name = NSWorkspaceDidMountNotification", 0), 0u)
        << logLines[1];
    // The run is still found or created for any name.
    EXPECT_TRUE(monitor->state().count(50));
    EXPECT_TRUE(published.empty());
}

TEST_F(ApplicationMonitorTest, BroadcastPayloadKeysOrderAndDates) {
    auto monitor = makeMonitor();
    const Date before = Date::now();
    monitor->handleAppNotification(note(WN::didActivateApplication, app(60, "editor", launchMs, true)));
    ASSERT_EQ(published.size(), 1u);
    ASSERT_TRUE(published[0].data);
    const auto j = nlohmann::ordered_json::parse(*published[0].data);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"pid", "appName", "bundleID", "bundleURL", "executableURL",
                                              "launchDate", "isActive", "timestamp"}));
    EXPECT_EQ(j["pid"], 60);
    EXPECT_EQ(j["bundleURL"], "file:///usr/share/applications/editor.desktop");
    EXPECT_EQ(j["executableURL"], "file:///usr/bin/editor");
    EXPECT_EQ(j["isActive"], true);
    // Seconds since 2001, not 1970.
    EXPECT_DOUBLE_EQ(j["launchDate"].get<double>(), launchMs / 1000.0 - 978307200.0);
    EXPECT_GE(j["timestamp"].get<double>(), before.timeIntervalSinceReferenceDate());
    EXPECT_LT(j["timestamp"].get<double>(), before.timeIntervalSinceReferenceDate() + 3600);

    EXPECT_EQ(j["bundleID"], "editor");

    RunningApplication bare;
    bare.processIdentifier = 7;
    const auto minimal = AppBroadcastInfo::make(bare, Date{}).json();
    EXPECT_EQ(minimal.dump(), R"({"pid":7,"isActive":false,"timestamp":0.0})");
}

TEST(WorkspaceApplicationsTest, ChangesBetweenSnapshots) {
    auto a = app(1, "a", 1000, true);
    auto b = app(2, "b", 2000);
    auto bHidden = b;
    bHidden.isHidden = true;
    auto aInactive = a;
    aInactive.isActive = false;
    auto bActive = b;
    bActive.isActive = true;
    auto aReused = app(1, "a", 9000);  // same pid, another process

    auto names = [](const std::vector<Notification>& ns) {
        std::vector<std::string> out;
        for (auto& n : ns)
            out.push_back(n.name + ":" + std::to_string(runningApplication(n)->processIdentifier));
        return out;
    };
    const std::string launch = WN::didLaunchApplication, terminate = WN::didTerminateApplication,
                      hide = WN::didHideApplication, unhide = WN::didUnhideApplication,
                      activate = WN::didActivateApplication, deactivate = WN::didDeactivateApplication;
    struct Case {
        const char* behaviour;
        std::vector<RunningApplication> before, after;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing changed", {a, b}, {a, b}, {}},
        {"launch of an active app", {}, {a}, {launch + ":1", activate + ":1"}},
        {"launch of a hidden app", {a}, {a, bHidden}, {launch + ":2", hide + ":2"}},
        {"focus moves", {a, b}, {aInactive, bActive}, {deactivate + ":1", activate + ":2"}},
        {"active app quits", {a, b}, {b}, {deactivate + ":1", terminate + ":1"}},
        {"hide and unhide", {a, b}, {a, bHidden}, {hide + ":2"}},
        {"unhide", {a, bHidden}, {a, b}, {unhide + ":2"}},
        {"pid reused", {aInactive}, {aReused}, {terminate + ":1", launch + ":1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(names(WorkspaceApplications::changes(c.before, c.after)), c.expected);
    }
}

TEST(WorkspaceApplicationsTest, WindowsGiveOneApplicationPerOwnerAndAWindowlessProcessStaysUntilItExits) {
    auto window = [](int pid, bool onScreen) {
        platform::WindowInfoDict w;
        w[platform::WindowKey::ownerPID] = pid;
        w[platform::WindowKey::isOnscreen] = onScreen;
        return w;
    };
    const auto apps = WorkspaceApplications::fromWindows(
        {window(5, true), window(6, false), window(5, false), window(0, true), window(7, false),
         window(7, true)},
        7, [](pid_t pid, const std::optional<std::string>&, const std::optional<std::string>&) {
            return std::optional<RunningApplication>(app(pid, "p"));
        });
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].processIdentifier, 5);
    EXPECT_FALSE(apps[0].isHidden);
    EXPECT_EQ(apps[1].processIdentifier, 6);
    EXPECT_TRUE(apps[1].isHidden);
    EXPECT_TRUE(apps[2].isActive);
    EXPECT_FALSE(apps[2].isHidden);

    std::vector<RunningApplication> source = {app(1, "a"), app(2, "b")};
    std::set<pid_t> alive = {1, 2};
    std::vector<std::string> posted;
    monitortest::ManualTimers timers;
    WorkspaceApplicationWatcher watcher(
        [&](const Notification& n) { posted.push_back(n.name); }, [&] { return source; }, 1.0,
        timers.factory(), [&](const RunningApplication& a) { return alive.count(a.processIdentifier) > 0; });
    watcher.start();
    EXPECT_TRUE(posted.empty());
    source = {app(1, "a")};  // 2 closed its last window but runs on
    watcher.check();
    EXPECT_TRUE(posted.empty());
    alive.erase(2);
    EXPECT_EQ(timers.fireAll(), 1);  // the poll
    EXPECT_EQ(posted, std::vector<std::string>{WN::didTerminateApplication});
    EXPECT_EQ(timers.armedInterval(), 1.0);
}

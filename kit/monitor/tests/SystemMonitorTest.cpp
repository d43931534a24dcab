#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "SystemMonitorTestSupport.h"
#include "db/DBStorage.h"
#include "monitor/SystemMonitor.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace mnemix::testing;
namespace N = mnemix::SystemNotificationName;

namespace {

// A session source whose state and events the test sets.
struct FakeSessionSource : platform::SessionEventSource {
    platform::SessionSnapshot state;
    Handler handler;
    void setHandler(Handler h) override { handler = std::move(h); }
    platform::SessionSnapshot snapshot() override { return state; }
    void fire(platform::SessionEventKind kind, std::string description) {
        if (handler) handler({kind, std::move(description)});
    }
};

class SystemMonitorFixture : public ::testing::Test {
protected:
    ServiceLog log;
    ManualTimers timers;
    std::shared_ptr<GrabRecorder> grabs = std::make_shared<GrabRecorder>();
    std::unique_ptr<SystemMonitor> monitor;

    void make(std::function<void(SystemMonitorServices&)> adjust = {}) {
        auto services = log.services();
        services.timers = timers.factory();
        if (adjust) adjust(services);
        monitor = std::make_unique<SystemMonitor>(std::move(services));
        monitor->systemMonitorDelegate = grabs;
    }
    void post(const std::string& name) { monitor->notificationCenter(Notification{name, std::nullopt}); }
};

InputEvent event(std::uint32_t type, QPointF at = {}) {
    InputEvent e;
    e.type = {type};
    e.timestamp = systemUptime();
    e.location = at;
    // Filled as a key event would be; none of it may be stored.
    e.keyCode = 38;
    e.characters = "a";
    e.charactersIgnoringModifiers = "a";
    return e;
}

}  // namespace

TEST_F(SystemMonitorFixture, GateReasonsListEveryFailingConditionInOrder) {
    struct Case {
        bool permission;
        std::vector<const char*> notifications;
        const char* expected;
    };
    const Case cases[] = {
        {true, {}, "recordScreen=true"},
        {false, {}, "recordScreen=false (!hasScreenRecordingPermission)"},
        {false, {N::screensaverDidStart}, "recordScreen=false (!hasScreenRecordingPermission, screenSaver)"},
        {true, {N::screensDidSleep, N::screenIsLocked}, "recordScreen=false (!screenActive, screenLocked)"},
        {false,
         {N::sessionDidResignActive, N::screensDidSleep, N::screenIsLocked, N::screensaverDidStart},
         "recordScreen=false (!hasScreenRecordingPermission, !sessionActive, !screenActive, screenLocked, "
         "screenSaver)"},
        {true, {N::sessionDidResignActive, N::sessionDidBecomeActive}, "recordScreen=true"},
    };
    for (const Case& c : cases) {
        make();
        log.permission = c.permission;
        for (const char* name : c.notifications) post(name);
        EXPECT_EQ(monitor->recordScreenDebug(), c.expected);
        EXPECT_EQ(monitor->recordScreen(), std::string(c.expected) == "recordScreen=true");
    }
}

// One step of a notification sequence: what the gate says after it, which
// grab requests it adds, and whether it wrote the focus.
TEST_F(SystemMonitorFixture, NotificationSequenceGivesGateRowsAndGrabs) {
    make();
    log.focus = {{"app", "Editor"}, {"title", "a.txt"}};
    struct Step {
        const char* name;
        const char* gate;
        std::vector<double> grabs;
    };
    const Step steps[] = {
        {N::screenIsLocked, "recordScreen=false (screenLocked)", {}},
        {N::screensaverDidStart, "recordScreen=false (screenLocked, screenSaver)", {}},
        // Unlocking behind a running screensaver checks nothing.
        {N::screenIsUnlocked, "recordScreen=false (screenSaver)", {}},
        {N::screensaverWillStop, "recordScreen=false (screenSaver)", {}},
        // The focus data differs from the (empty) last one: one immediate grab.
        {N::screensaverDidStop, "recordScreen=true", {0}},
        {N::screenIsLocked, "recordScreen=false (screenLocked)", {}},
        // Same focus data as before: no grab.
        {N::screenIsUnlocked, "recordScreen=true", {}},
        {N::screensDidSleep, "recordScreen=false (!screenActive)", {}},
        {N::willSleep, "recordScreen=false (!screenActive)", {}},
        {N::didWake, "recordScreen=false (!screenActive)", {}},
        {N::screensDidWake, "recordScreen=true", {0.1}},
        {N::didActivateApplication, "recordScreen=true", {0.1}},
        {N::didDeactivateApplication, "recordScreen=true", {}},
        {N::didHideApplication, "recordScreen=true", {0.1}},
        {N::didUnhideApplication, "recordScreen=true", {0.1}},
        {N::didMount, "recordScreen=true", {}},
        {N::didChangeScreenParameters, "recordScreen=true", {0.1}},
        {N::sessionDidResignActive, "recordScreen=false (!sessionActive)", {}},
        {N::sessionDidBecomeActive, "recordScreen=true", {}},
    };
    // The pool is only needed to let the rows through.
    const auto dir = freshFolder("sequence");
    auto pool = DBStorage::open(dir / "app.db", false);
    ASSERT_TRUE(pool);
    monitor->start(pool, dir.string());

    std::vector<StoredNotification> expectedRows;
    std::map<std::string, std::int64_t> expectedStats;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t before = grabs->requests.size();
        post(step.name);
        EXPECT_EQ(monitor->recordScreenDebug(), step.gate);
        const auto all = grabs->delays();
        std::vector<double> added(all.begin() + before, all.end());
        EXPECT_EQ(added, step.grabs);
        expectedRows.push_back({step.name, step.name});
        expectedStats[step.name] += 1;
    }
    EXPECT_EQ(log.notifications, expectedRows);
    EXPECT_EQ(monitor->systemEventStatistics(), expectedStats);
    EXPECT_EQ((std::vector<std::string>{N::didActivateApplication, N::didDeactivateApplication,
                                        N::didHideApplication, N::didUnhideApplication}),
              log.appNotifications);
    EXPECT_EQ(log.screenSetupStores, 2);  // start and the parameter change
    // Exactly one focus row: written when the screensaver stopped.
    const auto focusRows = pool->read([](sql::Database& db) {
        return sql::fetchValue<std::int64_t>(db, "select count(*) from FocusedWindow");
    });
    EXPECT_EQ(focusRows, 2);  // the start's row and the changed focus
}

TEST_F(SystemMonitorFixture, WindowChangesAreFoldedIntoOneFocusCheck) {
    make();
    monitor->start(nullptr, freshFolder("debounce").string());
    log.focus = {{"app", "Term"}};
    for (int i = 0; i < 5; ++i) {
        monitor->windowMonitorDidChange();
        timers.advance(0.1);
    }
    EXPECT_TRUE(grabs->requests.empty());
    timers.advance(0.05);
    EXPECT_EQ(grabs->delays(), std::vector<double>{0});
    EXPECT_EQ(monitor->oldFocusData(), log.focus);
    // Unchanged focus: the next check requests nothing.
    monitor->windowMonitorDidChange();
    timers.advance(0.2);
    EXPECT_EQ(grabs->requests.size(), 1u);
}

TEST_F(SystemMonitorFixture, StartedOnALockedScreenKeepsTheGateClosed) {
    FakeSessionSource* logind = nullptr;
    FakeSessionSource* saver = nullptr;
    make([&](SystemMonitorServices& s) {
        s.makeSessionSources = [&] {
            auto a = std::make_unique<FakeSessionSource>();
            auto b = std::make_unique<FakeSessionSource>();
            a->state.locked = true;
            a->state.sessionActive = true;
            b->state.screenSaverActive = true;
            logind = a.get();
            saver = b.get();
            std::vector<std::unique_ptr<platform::SessionEventSource>> v;
            v.push_back(std::move(a));
            v.push_back(std::move(b));
            return v;
        };
    });
    const auto dir = freshFolder("locked");
    monitor->start(DBStorage::open(dir / "app.db", false), dir.string());
    EXPECT_EQ(monitor->recordScreenDebug(), "recordScreen=false (screenLocked, screenSaver)");

    logind->fire(platform::SessionEventKind::screenUnlocked,
                 "org.freedesktop.login1.Session LockedHint=false");
    saver->fire(platform::SessionEventKind::screenSaverStopped, "org.gnome.ScreenSaver.ActiveChanged false");
    EXPECT_EQ(monitor->recordScreenDebug(), "recordScreen=true");
    EXPECT_EQ(log.notifications, (std::vector<StoredNotification>{
                                     {N::screenIsUnlocked, "org.freedesktop.login1.Session LockedHint=false"},
                                     {N::screensaverDidStop, "org.gnome.ScreenSaver.ActiveChanged false"}}));
}

TEST_F(SystemMonitorFixture, StartClosesLostWebVisitsAtTheSessionsLastSighting) {
    const auto dir = freshFolder("web");
    auto pool = DBStorage::open(dir / "app.db", false);
    ASSERT_TRUE(pool);
    pool->write([](sql::Database& db) {
        db.execute("drop table if exists WebURLVisit");
        db.execute("drop table if exists WebSession");
        db.execute("create table WebSession (id integer primary key, lastSeenAt datetime)");
        db.execute(
            "create table WebURLVisit (id integer primary key, webSessionId integer, endedAt datetime, "
            "hasFocus "
            "boolean, lastFocusChangeAt datetime, closeReason text, createdAt datetime, navigatedToAt "
            "datetime, domReadyAt datetime, historyUpdatedTs integer)");
        db.execute(
            "insert into WebSession values (1, '2024-03-05 10:00:00.000'), (2, '2024-03-05 11:00:00.000')");
        db.execute(
            "insert into WebURLVisit (id, webSessionId, endedAt, hasFocus, lastFocusChangeAt, closeReason, "
            "createdAt) values (1, 1, null, 1, null, null, '2024-03-05 09:30:00.000'), "
            "(2, 2, null, 0, null, null, '2024-03-05 09:30:00.000'), "
            "(3, 1, '2024-03-05 09:00:00.000', 1, null, 'closed', '2024-03-05 08:30:00.000')");
        // Its session row is gone: it ends at the latest time it holds itself.
        db.execute(
            "insert into WebURLVisit (id, webSessionId, endedAt, hasFocus, lastFocusChangeAt, closeReason, "
            "createdAt, domReadyAt) values (4, 99, null, 1, '2024-03-05 08:03:00.000', null, "
            "'2024-03-05 08:00:00.000', '2024-03-05 08:05:00.000')");
    });
    make();
    monitor->start(pool, dir.string());
    const auto rows = pool->read([](sql::Database& db) {
        std::vector<std::string> out;
        for (const auto& row : sql::Row::fetchAll(
                 db,
                 "select id, endedAt, hasFocus, ifnull(lastFocusChangeAt, '-'), closeReason from WebURLVisit "
                 "order by id"))
            out.push_back(std::to_string(*row.get<std::int64_t>(0)) + " " + *row.get<std::string>(1) + " " +
                          std::to_string(*row.get<std::int64_t>(2)) + " " + *row.get<std::string>(3) + " " +
                          *row.get<std::string>(4));
        return out;
    });
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "1 2024-03-05 10:00:00.000 0 2024-03-05 10:00:00.000 lost",
                        "2 2024-03-05 11:00:00.000 0 - lost",
                        "3 2024-03-05 09:00:00.000 1 - closed",
                        "4 2024-03-05 08:05:00.000 0 2024-03-05 08:05:00.000 lost",
                    }));
}

TEST_F(SystemMonitorFixture, LogFileIsAppendedAcrossRunsAndRotatedWhenLarge) {
    const auto dir = freshFolder("log");
    const auto path = dir / "systemmonitor.log";
    { std::ofstream(path) << "01.01.2024 00:00:00.0000 earlier run\n"; }
    make();
    monitor->start(nullptr, dir.string());
    monitor->stop();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "01.01.2024 00:00:00.0000 earlier run");
    // "dd.MM.yyyy HH:mm:ss.SSSS " and the message.
    const std::regex stamped(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{4} (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, stamped));
    EXPECT_EQ(m[1], "SystemMonitor started");
    ASSERT_TRUE(std::regex_match(lines[2], m, stamped));
    EXPECT_EQ(m[1], "SystemMonitor stopped");

    std::filesystem::resize_file(path, SystemMonitor::logRotationSize + 1);
    make();
    monitor->start(nullptr, dir.string());
    EXPECT_EQ(std::filesystem::file_size(dir / "systemmonitor.log.1"), SystemMonitor::logRotationSize + 1);
    EXPECT_LT(std::filesystem::file_size(path), 100u);
}

TEST_F(SystemMonitorFixture, OpenROAndHeartbeat) {
    const auto dir = freshFolder("ro");
    make();
    EXPECT_FALSE(monitor->lastHeartbeat());
    try {
        monitor->openRO(dir / "missing.db");
        FAIL() << "opened a missing database";
    } catch (const SystemMonitorError& e) {
        EXPECT_STREQ(e.what(), "cannot open DB");
    }
    EXPECT_FALSE(monitor->db());
    {
        auto pool = DBStorage::open(dir / "app.db", false);
        ASSERT_TRUE(pool);
        pool->write([](sql::Database& db) {
            db.execute(
                "update ApplicationMonitorHeartbeat set aliveAt = '2024-03-05 14:07:31.250' where id = 1");
        });
    }
    monitor->openRO(dir / "app.db");
    auto pool = monitor->db();
    ASSERT_TRUE(pool);
    ASSERT_TRUE(monitor->lastHeartbeat());
    EXPECT_DOUBLE_EQ(monitor->lastHeartbeat()->timeIntervalSince1970(), 1709647651.25);
    // A failed open keeps the pool it had.
    EXPECT_THROW(monitor->openRO(dir / "missing.db"), SystemMonitorError);
    EXPECT_EQ(monitor->db(), pool);
}

// --- input events -----------------------------------------------------------

TEST(InputEventFrom, MapsXInputTransitionsToEventTypes) {
    using K = platform::RawInputEvent::Kind;
    struct Case {
        K kind;
        int button;
        std::optional<std::uint32_t> type;
    };
    const Case cases[] = {
        {K::keyPress, 0, EventType::keyDown},
        {K::keyRelease, 0, EventType::keyUp},
        {K::modifierPress, 0, EventType::flagsChanged},
        {K::modifierRelease, 0, EventType::flagsChanged},
        {K::buttonPress, 1, EventType::leftMouseDown},
        {K::buttonRelease, 1, EventType::leftMouseUp},
        {K::buttonPress, 3, EventType::rightMouseDown},
        {K::buttonRelease, 3, EventType::rightMouseUp},
        {K::buttonPress, 2, EventType::otherMouseDown},
        {K::buttonRelease, 9, EventType::otherMouseUp},
        {K::buttonPress, 4, EventType::scrollWheel},
        {K::buttonPress, 7, EventType::scrollWheel},
        {K::buttonRelease, 5, std::nullopt},
    };
    for (const Case& c : cases) {
        platform::RawInputEvent raw;
        raw.kind = c.kind;
        raw.button = c.button;
        auto e = inputEventFrom(raw);
        ASSERT_EQ(e.has_value(), c.type.has_value()) << int(c.kind) << " " << c.button;
        if (e) {
            EXPECT_EQ(e->type.rawValue, *c.type) << int(c.kind) << " " << c.button;
        }
    }
    platform::RawInputEvent ctrl;
    ctrl.kind = K::modifierPress;
    ctrl.modifierMask = 0x04 | 0x08;
    EXPECT_EQ(inputEventFrom(ctrl)->modifierFlags, ModifierFlags::command | ModifierFlags::option);
}

TEST_F(SystemMonitorFixture, TypingIsJournaledWithoutWhatWasTypedAndGrabsOnceAfterThePause) {
    const auto dir = freshFolder("typing");
    auto pool = DBStorage::open(dir / "app.db", false);
    make();
    monitor->start(pool, dir.string());
    for (int i = 0; i < 3; ++i) {
        monitor->handleGlobalEvent(event(EventType::keyDown));
        timers.advance(0.2);
        monitor->handleGlobalEvent(event(EventType::keyUp));
        timers.advance(0.2);
    }
    EXPECT_TRUE(grabs->requests.empty());
    timers.advance(0.3);
    EXPECT_EQ(grabs->delays(), std::vector<double>{0});
    timers.advance(5);
    EXPECT_EQ(grabs->requests.size(), 1u);

    ASSERT_EQ(log.inputEvents.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(log.inputEvents[i].type, i % 2 ? "keyUp" : "keyDown");
        EXPECT_EQ(log.inputEvents[i].data.find("38"), std::string::npos) << log.inputEvents[i].data;
        EXPECT_EQ(log.inputEvents[i].data.find("chars"), std::string::npos) << log.inputEvents[i].data;
        EXPECT_EQ(log.inputEvents[i].data.find("\"a\""), std::string::npos) << log.inputEvents[i].data;
    }
    EXPECT_EQ(monitor->globalEventStatistics(),
              (std::map<std::string, std::int64_t>{{"keyDown", 3}, {"keyUp", 3}}));
    // Key releases reach extensions only when allowed.
    EXPECT_TRUE(log.messages.empty());
    monitor->setKeyUpBroadcastAllowed(true);
    monitor->handleGlobalEvent(event(EventType::keyUp));
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].channel, "system");
    EXPECT_EQ(log.messages[0].event, "keyUp");
    EXPECT_EQ(nlohmann::json::parse(*log.messages[0].data).size(), 1u);  // timestamp only
}

TEST_F(SystemMonitorFixture, ClicksScrollsAndMoves) {
    const auto dir = freshFolder("clicks");
    auto pool = DBStorage::open(dir / "app.db", false);
    make();
    monitor->start(pool, dir.string());
    monitor->handleGlobalEvent(event(EventType::mouseMoved));
    monitor->handleGlobalEvent(event(EventType::leftMouseDragged));
    timers.advance(1);
    EXPECT_TRUE(log.inputEvents.empty());
    EXPECT_TRUE(grabs->requests.empty());
    EXPECT_TRUE(monitor->globalEventStatistics().empty());

    monitor->handleGlobalEvent(event(EventType::leftMouseDown, {120, 340}));
    monitor->handleGlobalEvent(event(EventType::leftMouseUp, {120, 340}));
    monitor->handleGlobalEvent(event(EventType::rightMouseDown, {5, 6}));
    monitor->handleGlobalEvent(event(EventType::rightMouseUp, {5, 6}));
    monitor->handleGlobalEvent(event(EventType::scrollWheel));
    ASSERT_EQ(log.inputEvents.size(), 5u);
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[0].event, "leftMouseUp");
    const auto click = nlohmann::json::parse(*log.messages[0].data);
    EXPECT_EQ(click["locationInWindow"], nlohmann::json::array({120.0, 340.0}));
    EXPECT_NEAR(click["timestamp"].get<double>(), Date::now().timeIntervalSince1970(), 5);
    EXPECT_EQ(log.messages[1].event, "scrollWheel");

    // A grab scheduled before stopping never reaches the delegate.
    monitor->stopGlobalEventMonitor();
    timers.advance(1);
    EXPECT_TRUE(grabs->requests.empty());
}

TEST_F(SystemMonitorFixture, FocusedWindowMessage) {
    auto window = [](std::uint32_t id, std::optional<QString> title) {
        platform::WindowInfoDict d;
        d[platform::WindowKey::number] = QVariant::fromValue<quint32>(id);
        d[platform::WindowKey::ownerPID] = QVariant::fromValue<qint32>(4242);
        d[platform::WindowKey::ownerName] = QStringLiteral("Editor");
        if (title) d[platform::WindowKey::name] = *title;
        return platform::CGWindow(d);
    };
    make([&](SystemMonitorServices& s) {
        s.visibleCGWindows = [&] {
            return std::vector<platform::CGWindow>{window(7, "notes"), window(9, {})};
        };
    });
    monitor->broadcastFocusedWindow(std::nullopt);
    monitor->broadcastFocusedWindow(8);
    EXPECT_TRUE(log.messages.empty());
    monitor->broadcastFocusedWindow(7);
    monitor->broadcastFocusedWindow(9);
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[0].event, "focusedWindowChanged");
    auto first = nlohmann::json::parse(*log.messages[0].data);
    EXPECT_EQ(first["id"], 7);
    EXPECT_EQ(first["title"], "notes");
    EXPECT_EQ(first["appName"], "Editor");
    EXPECT_EQ(first["pid"], 4242);
    EXPECT_FALSE(nlohmann::json::parse(*log.messages[1].data).contains("title"));
}

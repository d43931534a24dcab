// test-labels: dbus
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>

#include "SystemMonitorTestSupport.h"
#include "db/AsyncWrites.h"
#include "db/DBStorage.h"
#include "db/SystemNotification.h"
#include "monitor/SystemMonitor.h"
#include "platform/session/SessionWatchers.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace mnemix::testing;
namespace N = mnemix::SystemNotificationName;

namespace {

const char* const sessionPath = "/org/freedesktop/login1/session/c1";

// gdbus on the private session bus; true when the call succeeded.
bool gdbus(const QStringList& args) {
    QProcess p;
    p.start("gdbus", QStringList{"call", "--session"} + args);
    return p.waitForFinished(testsupport::hangGuardMs) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

// The mock services of python3-dbusmock (Debian's, with its own python).
class MockServices {
public:
    MockServices() {
        start(logind_, "logind", "org.freedesktop.login1", "/org/freedesktop/login1");
        start(screensaver_, "gnome_screensaver", "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver");
        ok = ok && gdbus({"-d", "org.freedesktop.login1", "-o", "/org/freedesktop/login1", "-m",
                          "org.freedesktop.DBus.Mock.AddSession", "c1", "seat0", "1000", "user", "true"});
    }
    ~MockServices() {
        for (QProcess* p : {&logind_, &screensaver_}) {
            p->kill();
            p->waitForFinished(testsupport::hangGuardMs);
        }
    }
    bool ok = true;

    bool logind(const QString& path, const QStringList& method) {
        return gdbus(QStringList{"-d", "org.freedesktop.login1", "-o", path, "-m"} + method);
    }
    bool sleep(bool start) {
        return logind("/org/freedesktop/login1",
                      {"org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager",
                       "PrepareForSleep", "b", start ? "[<true>]" : "[<false>]"});
    }
    bool lock(bool locked) {
        // A locker answers the request by setting the hint; both tell the same.
        return logind(sessionPath, {locked ? "org.freedesktop.login1.Session.Lock"
                                           : "org.freedesktop.login1.Session.Unlock"}) &&
               logind(sessionPath,
                      {"org.freedesktop.login1.Session.SetLockedHint", locked ? "true" : "false"});
    }
    bool sessionActive(bool active) {
        return logind(sessionPath,
                      {"org.freedesktop.DBus.Mock.UpdateProperties", "org.freedesktop.login1.Session",
                       active ? "{'Active': <true>}" : "{'Active': <false>}"});
    }
    bool screenSaver(bool active) {
        return gdbus({"-d", "org.gnome.ScreenSaver", "-o", "/org/gnome/ScreenSaver", "-m",
                      "org.gnome.ScreenSaver.SetActive", active ? "true" : "false"});
    }

private:
    void start(QProcess& p, const char* templateName, const char* name, const char* path) {
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start("/usr/bin/python3", {"-m", "dbusmock", "--session", "--template", templateName});
        if (!p.waitForStarted(testsupport::hangGuardMs)) {
            ok = false;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            QProcess probe;
            probe.start("gdbus", {"introspect", "--session", "-d", name, "-o", path});
            if (probe.waitForFinished(testsupport::hangGuardMs) && probe.exitCode() == 0) return;
            spin(50);
        }
        ok = false;
    }
    QProcess logind_;
    QProcess screensaver_;
};

class SessionBusFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFile::exists("/usr/bin/python3") ||
            QProcess::execute("/usr/bin/python3", {"-c", "import dbusmock"}) != 0)
            GTEST_SKIP() << "python3-dbusmock is not installed";
        mocks = std::make_unique<MockServices>();
        ASSERT_TRUE(mocks->ok) << "mock logind or screensaver did not come up";
        dir = freshFolder("sessionbus");
        pool = DBStorage::open(dir / "app.db", false);
        ASSERT_TRUE(pool);
    }

    void startMonitor() {
        auto services = log.services();
        services.storeSystemNotification = [this](std::shared_ptr<sql::DatabasePool> db,
                                                  const std::string& name, std::string description) {
            log.notifications.push_back({name, description});
            SystemNotification::store(name, std::move(description), std::move(db));
        };
        services.makeSessionSources = [] {
            std::vector<std::unique_ptr<platform::SessionEventSource>> v;
            v.push_back(std::make_unique<platform::LogindWatcher>("session", "c1"));
            v.push_back(std::make_unique<platform::ScreenSaverWatcher>("session"));
            return v;
        };
        monitor = std::make_unique<SystemMonitor>(std::move(services));
        monitor->systemMonitorDelegate = grabs;
        monitor->start(pool, dir.string());
    }

    std::vector<StoredNotification> rows() {
        AsyncWrites::shared().drain();
        return pool->read([](sql::Database& db) {
            std::vector<StoredNotification> out;
            for (const auto& row :
                 sql::Row::fetchAll(db, "select type, data from SystemNotification order by id"))
                out.push_back({*row.get<std::string>(0), row.get<std::string>(1).value_or("")});
            return out;
        });
    }

    std::unique_ptr<MockServices> mocks;
    std::filesystem::path dir;
    std::shared_ptr<sql::DatabasePool> pool;
    ServiceLog log;
    std::shared_ptr<GrabRecorder> grabs = std::make_shared<GrabRecorder>();
    std::unique_ptr<SystemMonitor> monitor;
};

}  // namespace

TEST_F(SessionBusFixture, NotificationSequenceGivesExactRowsAndGateAnswers) {
    startMonitor();
    ASSERT_EQ(monitor->recordScreenDebug(), "recordScreen=true");

    const std::string manager = "org.freedesktop.login1.Manager.PrepareForSleep ";
    const std::string session = std::string("org.freedesktop.login1.Session");
    struct Step {
        std::function<bool()> act;
        std::vector<StoredNotification> rows;
        const char* gate;
    };
    const Step steps[] = {
        {[&] { return mocks->sleep(true); },
         {{N::willSleep, manager + "true"}, {N::screensDidSleep, manager + "true"}},
         "recordScreen=false (!screenActive)"},
        {[&] { return mocks->sleep(false); },
         {{N::didWake, manager + "false"}, {N::screensDidWake, manager + "false"}},
         "recordScreen=true"},
        {[&] { return mocks->lock(true); },
         {{N::screenIsLocked, session + ".Lock " + sessionPath}},
         "recordScreen=false (screenLocked)"},
        {[&] { return mocks->screenSaver(true); },
         {{N::screensaverDidStart, "org.gnome.ScreenSaver.ActiveChanged true"}},
         "recordScreen=false (screenLocked, screenSaver)"},
        {[&] { return mocks->lock(false); },
         {{N::screenIsUnlocked, session + ".Unlock " + sessionPath}},
         "recordScreen=false (screenSaver)"},
        {[&] { return mocks->screenSaver(false); },
         {{N::screensaverDidStop, "org.gnome.ScreenSaver.ActiveChanged false"}},
         "recordScreen=true"},
        {[&] { return mocks->sessionActive(false); },
         {{N::sessionDidResignActive, session + " Active=false"}},
         "recordScreen=false (!sessionActive)"},
        {[&] { return mocks->sessionActive(true); },
         {{N::sessionDidBecomeActive, session + " Active=true"}},
         "recordScreen=true"},
    };
    std::vector<StoredNotification> expected;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(steps[i].act());
        expected.insert(expected.end(), steps[i].rows.begin(), steps[i].rows.end());
        spin(testsupport::hangGuardMs, [&] { return log.notifications.size() >= expected.size(); });
        // Let a duplicate (the hint after the signal) arrive if it would.
        spin(200);
        EXPECT_EQ(monitor->recordScreenDebug(), steps[i].gate);
        ASSERT_EQ(log.notifications.size(), expected.size());
    }
    EXPECT_EQ(rows(), expected);
    // Only the screens waking asks for a grab (after 0.1 s).
    EXPECT_EQ(grabs->delays(), std::vector<double>{0.1});
}

TEST_F(SessionBusFixture, RecorderStartedOnALockedScreenKeepsTheGateClosed) {
    ASSERT_TRUE(mocks->logind(sessionPath, {"org.freedesktop.login1.Session.SetLockedHint", "true"}));
    ASSERT_TRUE(mocks->screenSaver(true));
    startMonitor();
    EXPECT_EQ(monitor->recordScreenDebug(), "recordScreen=false (screenLocked, screenSaver)");

    // The hint going down is the unlock.
    ASSERT_TRUE(mocks->logind(sessionPath, {"org.freedesktop.login1.Session.SetLockedHint", "false"}));
    spin(testsupport::hangGuardMs, [&] { return !monitor->screenLocked(); });
    EXPECT_EQ(monitor->recordScreenDebug(), "recordScreen=false (screenSaver)");
    ASSERT_TRUE(mocks->screenSaver(false));
    spin(testsupport::hangGuardMs, [&] { return !monitor->screenSaver(); });
    EXPECT_EQ(monitor->recordScreenDebug(), "recordScreen=true");
    EXPECT_EQ(rows(), (std::vector<StoredNotification>{
                          {N::screenIsUnlocked, "org.freedesktop.login1.Session LockedHint=false"},
                          {N::screensaverDidStop, "org.gnome.ScreenSaver.ActiveChanged false"}}));
}

TEST(SessionWatchers, WithoutABusThereAreNoEventsAndNoState) {
    platform::LogindWatcher logind("unix:path=/nonexistent/pilvar-no-bus");
    EXPECT_FALSE(logind.isConnected());
    const auto state = logind.snapshot();
    EXPECT_FALSE(state.locked);
    EXPECT_FALSE(state.sessionActive);
    platform::ScreenSaverWatcher saver("unix:path=/nonexistent/pilvar-no-bus");
    EXPECT_FALSE(saver.snapshot().screenSaverActive);
}

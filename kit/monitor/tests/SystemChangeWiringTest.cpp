// test-labels: display
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>

#include "EventLoop.h"
#include "SystemMonitorTestSupport.h"
#include "common/Stats.h"
#include "db/DBStorage.h"
#include "monitor/SystemChangeNotifier.h"
#include "monitor/SystemMonitor.h"
#include "recorder/ScreenSetup.h"
#include "sql/Row.h"

using namespace mnemix;
using testsupport::spinUntil;

namespace {

namespace N = SystemNotificationName;

void xrandr(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xrandr"), args);
    ASSERT_TRUE(p.waitForFinished(testsupport::hangGuardMs));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// The process's own monitor, started once on a fresh app.db as the recorder
// starts it; every test here looks at what its real services do.
class SystemChangeWiringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        auto pool = DBStorage::open(folder->filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
        SystemMonitor::shared().start(pool, folder->path().toStdString());
    }

    static void TearDownTestSuite() {
        SystemMonitor::shared().systemMonitorDelegate.reset();
        delete folder;
        folder = nullptr;
    }

    void SetUp() override {
        grabs = std::make_shared<mnemix::testing::GrabRecorder>();
        SystemMonitor::shared().systemMonitorDelegate = grabs;
    }

    static std::shared_ptr<sql::DatabasePool> db() { return SystemMonitor::shared().db(); }

    template <typename T>
    static std::vector<T> column(const std::string& sql) {
        return db()->read([&](sql::Database& d) {
            std::vector<T> out;
            for (const auto& row : sql::Row::fetchAll(d, sql)) out.push_back(row.require<T>(0));
            return out;
        });
    }
    static std::int64_t storedNotifications(const std::string& name) {
        return column<std::int64_t>("SELECT count(*) FROM SystemNotification WHERE type = '" + name + "'")
            .front();
    }

    static QTemporaryDir* folder;
    std::shared_ptr<mnemix::testing::GrabRecorder> grabs;
};

QTemporaryDir* SystemChangeWiringTest::folder = nullptr;

// xrandr changes the display's mode: the running monitor stores the new
// layout, and the notice asks the grabber for a grab after 0.1 s.
TEST_F(SystemChangeWiringTest, AScreenLayoutChangeIsStoredAndAsksForAGrab) {
    auto layouts = [] {
        ScreenSetup::waitForPendingWrites();
        return column<std::string>("SELECT screens FROM ScreenSetup ORDER BY id");
    };
    ASSERT_EQ(layouts().size(), 1u) << "start stores the layout it finds";
    const std::int64_t noticesBefore = storedNotifications(N::didChangeScreenParameters);

    xrandr({"--newmode", "pilvar-wiring-720", "74.25", "1280", "1390", "1430", "1650", "720", "725", "730",
            "750"});
    xrandr({"--addmode", "screen", "pilvar-wiring-720"});
    xrandr({"--output", "screen", "--mode", "pilvar-wiring-720"});
    ASSERT_TRUE(spinUntil([&] { return layouts().size() == 2; }, testsupport::hangGuard));
    ASSERT_TRUE(ScreenSetup::current());
    EXPECT_EQ(ScreenSetup::current()->screenFrames(), std::vector<QRectF>{QRectF(0, 0, 1280, 720)});
    ASSERT_TRUE(spinUntil([&] { return !grabs->requests.empty(); }));
    EXPECT_DOUBLE_EQ(grabs->requests.front().after, 0.1);
    EXPECT_GE(SystemMonitor::shared().systemEventStatistics()[N::didChangeScreenParameters], 1);
    EXPECT_TRUE(spinUntil([&] { return storedNotifications(N::didChangeScreenParameters) > noticesBefore; }));

    // Back to the rig's size: a third row, equal in frames to the first.
    xrandr({"--output", "screen", "--mode", "1920x1080"});
    ASSERT_TRUE(spinUntil([&] { return layouts().size() == 3; }, testsupport::hangGuard));
    const auto rows = layouts();
    EXPECT_EQ(rows[2], rows[0]);
}

// The tracker's positions go through the monitor: counted, kept as the last
// one (the recorder copies it into its statistics) and stored.
TEST_F(SystemChangeWiringTest, ALocationIsCountedKeptAndStored) {
    const auto counter = [] {
        const auto counters = Stats::global()->counter();
        const auto it = counters.find(Stats::counterName(Stats::Event::location));
        return it == counters.end() ? std::uint64_t(0) : std::uint64_t(it->second);
    };
    const std::uint64_t before = counter();
    GeoPosition position;
    position.latitude = 59.437;
    position.longitude = 24.7536;
    position.horizontalAccuracy = 35;
    position.timestamp = Date::now();
    SystemMonitor::shared().didUpdateLocation(position);

    EXPECT_EQ(counter(), before + 1);
    ASSERT_TRUE(SystemMonitor::shared().lastSavedLocation());
    EXPECT_DOUBLE_EQ(SystemMonitor::shared().lastSavedLocation()->latitude, 59.437);
    EXPECT_DOUBLE_EQ(SystemMonitor::shared().lastSavedLocation()->longitude, 24.7536);
    ASSERT_TRUE(spinUntil([&] { return !column<std::int64_t>("SELECT id FROM Location").empty(); }));
    const auto stored = db()->read([](sql::Database& d) { return Location::allByDate(d); });
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_DOUBLE_EQ(stored[0].data.latitude, 59.437);
    EXPECT_DOUBLE_EQ(stored[0].data.longitude, 24.7536);
}

// The zone file is pointed at another zone: the notice reaches the monitor,
// which stores it and records the zone now in force.
TEST_F(SystemChangeWiringTest, ATimeZoneChangeRecordsTheNewZone) {
    QTemporaryDir etc;
    ASSERT_TRUE(etc.isValid());
    const QString zoneFile = etc.filePath("localtime");
    ASSERT_EQ(::symlink("/usr/share/zoneinfo/Etc/UTC", QFile::encodeName(zoneFile).constData()), 0);
    SystemChangeNotifier notifier(
        [](const Notification& n) { SystemMonitor::shared().notificationCenter(n); }, zoneFile);
    const std::int64_t noticesBefore = storedNotifications(N::systemTimeZoneDidChange);

    // The zone the process reads follows TZ first; the file change is the
    // notice.
    ::setenv("TZ", "Asia/Tokyo", 1);
    const QString next = etc.filePath("localtime.new");
    ASSERT_EQ(::symlink("/usr/share/zoneinfo/Asia/Tokyo", QFile::encodeName(next).constData()), 0);
    ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(zoneFile).constData()), 0);

    auto zones = [] { return column<std::string>("SELECT identifier FROM TZInfo ORDER BY id"); };
    EXPECT_TRUE(spinUntil([&] { return !zones().empty() && zones().back() == "Asia/Tokyo"; }))
        << (zones().empty() ? "no zone" : zones().back());
    EXPECT_TRUE(
        spinUntil([&] { return storedNotifications(N::systemTimeZoneDidChange) == noticesBefore + 1; }));
    EXPECT_EQ(SystemMonitor::shared().systemEventStatistics()[N::systemTimeZoneDidChange], 1);
    ::unsetenv("TZ");
}

}  // namespace

// test-labels: display
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "HangGuard.h"
#include "db/Application.h"
#include "db/DBStorage.h"
#include "db/MainMigrations.h"
#include "db/ScreenSetup.h"
#include "platform/x11/ScreenChangeWatcher.h"

using namespace mnemix;

namespace {

void xrandr(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xrandr"), args);
    ASSERT_TRUE(p.waitForFinished(testsupport::hangGuardMs));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// The display's layout changes under xrandr; each notice stores the setup.
TEST(ScreenSetupOnDisplay, ALayoutChangeStoresARow) {
    QTemporaryDir dir;
    MainMigrations m;
    db::registerApplicationMigrations(m);
    ScreenSetup::registerMigrations(m);
    const auto migrator = m.migrator();
    auto pool = DBStorage::open(dir.filePath("app.db").toStdString(), false, &migrator);
    ASSERT_TRUE(pool);

    platform::ScreenChangeWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    QObject::connect(&watcher, &platform::ScreenChangeWatcher::changed,
                     [&] { ScreenSetup::storeIfChanged(pool); });
    ScreenSetup::storeIfChanged(pool);

    auto frames = [&] {
        ScreenSetup::waitForPendingWrites();
        return pool->read([](sql::Database& db) {
            std::vector<std::vector<QRectF>> list;
            for (const auto& s : ScreenSetup::fetchAll(db, "select * from ScreenSetup order by id"))
                list.push_back(s.screenFrames());
            return list;
        });
    };
    auto waitForRows = [&](std::size_t n) {
        QElapsedTimer timer;
        timer.start();
        while (frames().size() < n && timer.elapsed() < testsupport::hangGuardMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            usleep(10000);
        }
        return frames();
    };

    xrandr({"--newmode", "pilvar-720", "74.25", "1280", "1390", "1430", "1650", "720", "725", "730", "750"});
    xrandr({"--addmode", "screen", "pilvar-720"});
    xrandr({"--output", "screen", "--mode", "pilvar-720"});
    auto list = waitForRows(2);
    xrandr({"--output", "screen", "--mode", "1920x1080"});
    list = waitForRows(3);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], std::vector<QRectF>{QRectF(0, 0, 1920, 1080)});
    EXPECT_EQ(list[1], std::vector<QRectF>{QRectF(0, 0, 1280, 720)});
    EXPECT_EQ(list[2], std::vector<QRectF>{QRectF(0, 0, 1920, 1080)});
    ScreenSetup::current().reset();
}

}  // namespace

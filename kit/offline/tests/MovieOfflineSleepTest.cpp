#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ConvertingManager.h"
#include "EventLoop.h"
#include "platform/UserDefaults.h"
#include "storage/LocalStorage.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

using testsupport::spin;
using testsupport::spinUntil;

// A system bus of the test's own, where python3-dbusmock's logind template
// owns org.freedesktop.login1; the process's system bus is pointed at it
// before anything connects.
class PrivateLogind {
public:
    PrivateLogind() {
        // A test that dies leaves no bus behind.
        for (QProcess* p : {&bus_, &logind_})
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!bus_.waitForStarted(testsupport::hangGuardMs) || !spinUntil([&] { return bus_.canReadLine(); }))
            return;
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8().constData(), 1);
        logind_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        logind_.start("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "logind"});
        if (!logind_.waitForStarted(testsupport::hangGuardMs)) return;
        ready = spinUntil([&] {
            return gdbus({"introspect", "--address", address_, "-d", "org.freedesktop.login1", "-o",
                          "/org/freedesktop/login1"});
        });
    }
    ~PrivateLogind() {
        for (QProcess* p : {&logind_, &bus_}) {
            p->kill();
            p->waitForFinished(testsupport::hangGuardMs);
        }
    }
    bool prepareForSleep(bool start) {
        return gdbus({"call", "--address", address_, "-d", "org.freedesktop.login1", "-o",
                      "/org/freedesktop/login1", "-m", "org.freedesktop.DBus.Mock.EmitSignal",
                      "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                      start ? "[<true>]" : "[<false>]"});
    }
    bool ready = false;

private:
    static bool gdbus(const QStringList& args) {
        QProcess p;
        p.start("gdbus", args);
        return p.waitForFinished(testsupport::hangGuardMs) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }
    QProcess bus_;
    QProcess logind_;
    QString address_;
};

TEST(MovieOfflineSleepTest, SleepStopsTheWorkAndWakeScansAgain) {
    PrivateLogind logind;
    ASSERT_TRUE(logind.ready) << "dbus-daemon or python3-dbusmock's logind did not come up";
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "rec";
    for (const char* name : {"2024.03.11-a", "2024.03.12-b", "2024.03.13-c", "2024.03.14-d"}) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "checked");
    }
    platform::UserDefaults defaults{"sleep-test", dir.path().toStdString() + "/defaults"};
    auto destination = std::make_shared<LocalStorage>("dest", dir.path().toStdString() + "/dest");
    auto manager = std::make_shared<ConvertingManager>(Path(root.string()), destination, defaults);
    manager->recordings = Path(root.string());
    const auto converted = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(root))
            n += fs::exists(entry.path() / "converted_to_hls");
        return n;
    };

    // The conversions queued and not started, and whether one runs.
    const auto waiting = [&] {
        int n = 0;
        for (const auto& op : manager->hlsQueue().operations())
            n += dynamic_cast<MarkConverted*>(op.get()) && !op->isCancelled() && !op->isExecuting();
        return n;
    };
    // A pass converts one folder at a time; the first one waits.
    manager->hold = true;
    manager->scan([] {});
    ASSERT_TRUE(spinUntil([&] { return waiting() == 3; })) << manager->status();

    // Sleep: the queued conversions are dropped, the running one finishes.
    ASSERT_TRUE(logind.prepareForSleep(true));
    ASSERT_TRUE(spinUntil([&] { return waiting() == 0; })) << manager->status();
    manager->hold = false;
    ASSERT_TRUE(spinUntil([&] { return !manager->workInProgress(); }));
    EXPECT_EQ(converted(), 1);
    EXPECT_FALSE(manager->paused());
    // Asleep, a scan is refused.
    bool done = false;
    manager->scan([&] { done = true; });
    spin(200);
    EXPECT_FALSE(done);
    EXPECT_EQ(manager->passes(), (std::vector<std::int64_t>{4}));

    // Wake: a new pass takes the rest.
    ASSERT_TRUE(logind.prepareForSleep(false));
    ASSERT_TRUE(spinUntil([&] { return converted() == 4 && !manager->workInProgress(); }));
    EXPECT_EQ(manager->passes(), (std::vector<std::int64_t>{4, 3}));

    // A user's pause outlasts a wake.
    manager->setPaused(true);
    ASSERT_TRUE(logind.prepareForSleep(true));
    ASSERT_TRUE(logind.prepareForSleep(false));
    spin(300);
    EXPECT_EQ(manager->passes().size(), 2u);
}

}  // namespace
}  // namespace mnemix::offline

// How long a start of the real app (the optimised Tavrinox) takes to its
// first stored frame: the app is started in a home of its own, with the
// consent scripts/run.sh gives, and timed until the recorder's frame list
// ("frames.pts") holds a frame taken in this start; then quit through its
// quit path. The first start meets an empty home; every later one what the
// starts before it left. Beside each figure, the same start's baseline: the
// recorder's own share, from its process's start to that frame.
//
//   bench_StartFirstFrameBench [--starts 4]
//
// Targets: every start reaches its first frame within 3 s and quits through
// its quit path; each is judged met or missed, and the exit status is
// non-zero on a miss or a home that could not be made.
//
// Needs an X display and a session bus (run it under
// tests/rig/run --labels "display dbus").
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "AppStartHome.h"
#include "BenchVerdict.h"

namespace {

// The README's "about 2 s", with room for a loaded machine.
constexpr double kFirstFrameTargetS = 3.0;

// When a process started, in seconds since 1970 (/proc/<pid>/stat's start
// time after boot, plus the boot time).
double processStart(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20) return -1;
    QFile procStat("/proc/stat");
    if (!procStat.open(QIODevice::ReadOnly)) return -1;
    double boot = -1;
    for (const QByteArray& line : procStat.readAll().split('\n'))
        if (line.startsWith("btime ")) boot = line.mid(6).toDouble();
    return boot + fields[19].toDouble() / double(::sysconf(_SC_CLK_TCK));
}

struct Start {
    double toFrame = -1;       // app start to its first stored frame, s
    double recorderPart = -1;  // recorder start to that frame, s
    double listed = -1;        // app start to the frame in the list on disk, s
    bool quit = false;
};

Start startOnce(const QProcessEnvironment& environment, const QString& data) {
    QProcess app;
    const double started = wallNow();
    Start result;
    if (!startApp(app, environment)) return result;
    double recorderStarted = -1;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 180000 && app.state() == QProcess::Running) {
        if (recorderStarted < 0)
            if (const qint64 recorder = recorderPid(); recorder > 0) recorderStarted = processStart(recorder);
        // The frame's own time, not when it was seen: the list is written
        // in flushes.
        const double frame = newestFrame(data);
        if (frame >= started) {
            result.toFrame = frame - started;
            result.listed = wallNow() - started;
            if (recorderStarted > 0) result.recorderPart = frame - recorderStarted;
            break;
        }
        app.waitForFinished(20);
    }
    result.quit = quitApp(app);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int starts = numberOption(argc, argv, "--starts", 4);
    QTemporaryDir home(QDir::tempPath() + "/ff-XXXXXX");
    const auto environment = appStartEnvironment(QDir(home.path()));
    if (!environment) return homeNotMade();

    std::printf("targets: each start at most %.1f s to its first frame, and quit through its quit path\n",
                kFirstFrameTargetS);
    std::printf(
        "start  to first frame s  recorder's share s  app before the recorder s  listed on disk s  quit  "
        "target\n");
    double slowestLater = 0;
    for (int n = 1; n <= starts; ++n) {
        const Start s = startOnce(*environment, home.filePath("data"));
        if (n > 1) slowestLater = std::max(slowestLater, s.toFrame);
        std::printf("%5d  %17.2f  %18.2f  %25.2f  %16.2f  %4s  %s\n", n, s.toFrame, s.recorderPart,
                    s.toFrame >= 0 && s.recorderPart >= 0 ? s.toFrame - s.recorderPart : -1.0, s.listed,
                    s.quit ? "yes" : "NO",
                    benchverdict::judge(s.toFrame >= 0 && s.toFrame <= kFirstFrameTargetS && s.quit));
        std::fflush(stdout);
    }
    std::printf("later starts: %.2f s at most to the first frame\n", slowestLater);
    return benchverdict::exitStatus();
}

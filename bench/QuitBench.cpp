// How long a quit of the real app (the optimised Tavrinox) takes while
// nothing is uploaded: the app is started in a home of its own, with the
// consent scripts/run.sh gives (the intro of a first start shows), and once
// its recorder stored a frame it gets SIGINT, as Ctrl-C in run.sh's terminal
// sends it; timed until the app's process is gone. Beside each figure, the
// same quit's baseline: the recorder's end, which the quit waits for.
//
//   bench_QuitBench [--quits 10]
//
// Targets: each quit ends the app within half a second, with status 0.
//
// Needs an X display and a session bus (run it under
// tests/rig/run --labels "display dbus keyring").
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AppStartHome.h"
#include "BenchVerdict.h"

namespace {

constexpr double kQuitTargetS = 0.5;

struct Quit {
    double app = -1;       // SIGINT to the app's end, s
    double recorder = -1;  // SIGINT to the recorder's end, s
    bool clean = false;
};

Quit quitOnce(const QProcessEnvironment& environment, const QString& data) {
    QProcess app;
    const double started = wallNow();
    Quit result;
    if (!startApp(app, environment)) return result;
    QElapsedTimer clock;
    clock.start();
    qint64 recorder = -1;
    while (clock.elapsed() < 180000 && app.state() == QProcess::Running) {
        if (recorder < 0) recorder = recorderPid();
        if (recorder > 0 && newestFrame(data) >= started) break;
        app.waitForFinished(20);
    }
    if (recorder < 0 || app.state() != QProcess::Running) {
        benchverdict::waitRanOut();
        quitApp(app);
        return result;
    }
    // The start's own work (the first readings, the intro's page) settles.
    app.waitForFinished(3000);
    QElapsedTimer quit;
    quit.start();
    ::kill(static_cast<pid_t>(app.processId()), SIGINT);
    while (quit.elapsed() < 60000 && app.state() == QProcess::Running) {
        if (result.recorder < 0 && !QDir(QStringLiteral("/proc/%1").arg(recorder)).exists())
            result.recorder = double(quit.nsecsElapsed()) / 1e9;
        app.waitForFinished(2);
    }
    if (app.state() == QProcess::Running) {
        benchverdict::waitRanOut();
        app.kill();
        app.waitForFinished();
        return result;
    }
    result.app = double(quit.nsecsElapsed()) / 1e9;
    result.clean = app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int quits = numberOption(argc, argv, "--quits", 10);
    QTemporaryDir home(QDir::tempPath() + "/qb-XXXXXX");
    const auto environment = appStartEnvironment(QDir(home.path()));
    if (!environment) return homeNotMade();

    std::printf("target: each quit at most %.1f s from SIGINT to the app's end, with status 0\n",
                kQuitTargetS);
    std::printf("quit  app's end s  recorder's end s (baseline)  status 0  target\n");
    std::vector<double> times;
    for (int n = 1; n <= quits; ++n) {
        const Quit q = quitOnce(*environment, home.filePath("data"));
        if (q.app >= 0) times.push_back(q.app);
        std::printf("%4d  %11.3f  %27.3f  %8s  %s\n", n, q.app, q.recorder, q.clean ? "yes" : "NO",
                    benchverdict::judge(q.app >= 0 && q.app <= kQuitTargetS && q.clean));
        std::fflush(stdout);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
        std::printf("quits: %.3f s median, %.3f s at most\n", times[times.size() / 2], times.back());
    return benchverdict::exitStatus();
}

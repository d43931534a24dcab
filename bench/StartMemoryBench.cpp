// The app's memory at its start: the real app (the optimised Tavrinox) is
// started in a home of its own, left to settle, measured and quit through
// its quit path, several times over. The first start meets an empty
// recordings folder; every later one the recordings, the activity database
// and the state the starts before it left. Each row prints the resident
// and the anonymous (heap) memory beside the first start's, and the
// recorder's (the app's agent starts it as a process of its own).
//
//   bench_StartMemoryBench [--starts 4] [--settle 20]
//
// Needs an X display and a session bus (run it under
// tests/rig/run --labels "display dbus").
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <string>

#include "AppStartHome.h"

namespace {

// A field of /proc/<pid>/smaps_rollup ("Rss", "Anonymous"), in MB.
double rollupMB(qint64 pid, const QByteArray& field) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Frames the recorder listed in the recordings folder so far.
qint64 recordedFrames(const QString& data) {
    qint64 frames = 0;
    QDir tirnel(data + "/Tirnel");
    for (const QString& base : tirnel.entryList({"Pilvar-*"}, QDir::Dirs)) {
        QDir recordings(tirnel.filePath(base + "/Recordings"));
        for (const QString& folder : recordings.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            frames += QFileInfo(recordings.filePath(folder + "/frames.pts")).size() / 8;
    }
    return frames;
}

struct Start {
    double resident = -1;
    double anonymous = -1;
    double recorderResident = -1;
    double recorderAnonymous = -1;
    bool quit = false;
};

Start startOnce(const QProcessEnvironment& environment, int settleSeconds) {
    QProcess app;
    app.setProcessEnvironment(environment);
    QByteArray err;
    QObject::connect(&app, &QProcess::readyReadStandardError, [&] { err += app.readAllStandardError(); });
    app.setStandardOutputFile(QProcess::nullDevice());
    app.start(QStringLiteral(PILVAR_TAVRINOX), {});
    Start result;
    if (!app.waitForStarted()) return result;
    // The start-up ends with the services up ("zuvivOrez done"); then the
    // recorder captures and the app settles.
    QElapsedTimer clock;
    clock.start();
    while (!err.contains("zuvivOrez done") && clock.elapsed() < 120000 && app.state() == QProcess::Running)
        app.waitForReadyRead(200);
    clock.restart();
    while (clock.elapsed() < settleSeconds * 1000 && app.state() == QProcess::Running)
        app.waitForReadyRead(200);
    if (app.state() == QProcess::Running) {
        result.resident = rollupMB(app.processId(), "Rss");
        result.anonymous = rollupMB(app.processId(), "Anonymous");
        if (const qint64 recorder = recorderPid(); recorder > 0) {
            result.recorderResident = rollupMB(recorder, "Rss");
            result.recorderAnonymous = rollupMB(recorder, "Anonymous");
        }
    }
    result.quit = quitApp(app);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int starts = 4;
    int settle = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--starts") == 0) starts = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--settle") == 0) settle = std::atoi(argv[i + 1]);
    }
    QTemporaryDir home(QDir::tempPath() + "/sm-XXXXXX");
    const auto environment = appStartEnvironment(QDir(home.path()));
    if (!environment) return 1;

    std::printf(
        "start  frames before  resident MB  anonymous MB  first start MB  over first MB  recorder MB  "
        "recorder "
        "anonymous MB  quit\n");
    double first = -1, firstAnonymous = -1, highestLater = 0;
    bool allQuit = true;
    for (int n = 1; n <= starts; ++n) {
        const qint64 frames = recordedFrames(home.filePath("data"));
        const Start s = startOnce(*environment, settle);
        if (first < 0) {
            first = s.resident;
            firstAnonymous = s.anonymous;
        } else {
            highestLater = std::max(highestLater, s.resident);
        }
        allQuit = allQuit && s.quit;
        std::printf("%5d  %13lld  %11.1f  %12.1f  %14.1f  %13.1f  %11.1f  %21.1f  %s\n", n,
                    static_cast<long long>(frames), s.resident, s.anonymous, first, s.resident - first,
                    s.recorderResident, s.recorderAnonymous, s.quit ? "yes" : "NO");
        std::fflush(stdout);
    }
    std::printf("first start %.1f MB (%.1f MB anonymous); later starts %.1f MB at most, %.1f MB above it\n",
                first, firstAnonymous, highestLater, highestLater - first);
    return first > 0 && allQuit ? 0 : 1;
}

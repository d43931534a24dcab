// The app's memory at its start: the real app (the optimised Tavrinox) is
// started in a home of its own, left to settle, measured and quit through
// its quit path, several times over. The first start meets an empty
// recordings folder; every later one the recordings, the activity database
// and the state the starts before it left. Each row prints the resident
// and the anonymous (heap) memory beside the first start's, and the
// recorder's (the app's agent starts it as a process of its own).
//
//   bench_StartMemoryBench [--starts 4] [--settle 20] [--baseline other/Tavrinox]
//
// With --baseline, another build's executable (the branch point, say)
// starts between ours, each in a home of its own, and prints its rows
// beside ours. "web engine+GL" is what the web engine's library and the GL
// driver keep resident.
//
// Ours is judged: every start at most 100 MB resident, the app's and its
// recorder's together (each is printed too), each start-up finished with
// its recorder running and each quit through the quit path; the exit
// status is non-zero otherwise.
//
// Needs an X display and a session bus (run it under
// tests/rig/run --labels "display dbus").

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AppStartHome.h"
#include "BenchVerdict.h"
#include "ResidentMemory.h"

namespace {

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
    double webAndGL = -1;
    double anonymous = -1;
    double recorderResident = -1;
    double recorderAnonymous = -1;
    bool quit = false;
    bool startedUp = false;
};

Start startOnce(const QString& program, const QProcessEnvironment& environment, int settleSeconds) {
    QProcess app;
    app.setProcessEnvironment(environment);
    QByteArray err;
    QObject::connect(&app, &QProcess::readyReadStandardError, [&] { err += app.readAllStandardError(); });
    app.setStandardOutputFile(QProcess::nullDevice());
    app.start(program, {});
    Start result;
    if (!app.waitForStarted()) return result;
    // The start-up ends with the services up ("zuvivOrez done"); then the
    // recorder captures and the app settles.
    QElapsedTimer clock;
    clock.start();
    while (!err.contains("zuvivOrez done") && clock.elapsed() < 120000 && app.state() == QProcess::Running)
        app.waitForReadyRead(200);
    result.startedUp = err.contains("zuvivOrez done");
    if (!result.startedUp)
        std::fprintf(stderr, "%s: the start-up did not finish; its log ends:\n%s\n", qPrintable(program),
                     err.right(2000).constData());
    clock.restart();
    while (clock.elapsed() < settleSeconds * 1000 && app.state() == QProcess::Running)
        app.waitForReadyRead(200);
    if (app.state() == QProcess::Running) {
        result.resident = rollupMB(app.processId(), "Rss");
        result.anonymous = rollupMB(app.processId(), "Anonymous");
        result.webAndGL = webAndGLMB(app.processId());
        if (const qint64 recorder = recorderPid(program); recorder > 0) {
            result.recorderResident = rollupMB(recorder, "Rss");
            result.recorderAnonymous = rollupMB(recorder, "Anonymous");
        }
    }
    result.quit = quitApp(app);
    return result;
}

// A home of its own for one executable's starts: its state carries from
// one start to the next.
struct Home {
    QTemporaryDir dir{QDir::tempPath() + "/sm-XXXXXX"};
    QProcessEnvironment environment;

    // The tour seen too, so no window is open at start (the tour's
    // backdrop holds two pictures of the whole screen).
    bool prepare() {
        const auto made = appStartEnvironment(QDir(dir.path()), true);
        if (made) environment = *made;
        return made.has_value();
    }
};

struct Figures {
    double first = -1;
    double firstAnonymous = -1;
    double highestLater = 0;
    double highestApp = 0;
    double highestRecorder = 0;
    double highestTotal = 0;
    bool allQuit = true;
    bool allStartedUp = true;
    bool recorderEveryTime = true;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int starts = 4;
    int settle = 20;
    QString baseline;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--starts") == 0) starts = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--settle") == 0) settle = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--baseline") == 0) baseline = QString::fromLocal8Bit(argv[i + 1]);
    }
    // Ours, and the baseline's starts between ours (the same load on both).
    struct Run {
        const char* name;
        QString program;
        Home home;
        Figures figures;
    };
    std::vector<std::unique_ptr<Run>> runs;
    runs.push_back(std::make_unique<Run>(Run{"ours", QStringLiteral(PILVAR_TAVRINOX), {}, {}}));
    if (!baseline.isEmpty()) runs.push_back(std::make_unique<Run>(Run{"baseline", baseline, {}, {}}));
    for (auto& run : runs)
        if (!run->home.prepare()) return 1;

    std::printf(
        "build     start  frames before  resident MB  anonymous MB  web engine+GL MB  first start MB  "
        "over first MB  recorder MB  recorder anonymous MB  app+recorder MB  quit\n");
    for (int n = 1; n <= starts; ++n) {
        for (auto& run : runs) {
            Figures& f = run->figures;
            const qint64 frames = recordedFrames(run->home.dir.filePath("data"));
            const Start s = startOnce(run->program, run->home.environment, settle);
            if (f.first < 0) {
                f.first = s.resident;
                f.firstAnonymous = s.anonymous;
            } else {
                f.highestLater = std::max(f.highestLater, s.resident);
            }
            f.highestApp = std::max(f.highestApp, s.resident);
            f.highestRecorder = std::max(f.highestRecorder, s.recorderResident);
            f.highestTotal = std::max(f.highestTotal, s.resident + std::max(0.0, s.recorderResident));
            f.recorderEveryTime = f.recorderEveryTime && s.recorderResident > 0;
            f.allQuit = f.allQuit && s.quit;
            f.allStartedUp = f.allStartedUp && s.startedUp && s.resident > 0;
            std::printf(
                "%-8s  %5d  %13lld  %11.1f  %12.1f  %16.1f  %14.1f  %13.1f  %11.1f  %21.1f  %15.1f  %s\n",
                run->name, n, static_cast<long long>(frames), s.resident, s.anonymous, s.webAndGL, f.first,
                s.resident - f.first, s.recorderResident, s.recorderAnonymous,
                s.resident + std::max(0.0, s.recorderResident), s.quit ? "yes" : "NO");
            std::fflush(stdout);
        }
    }
    constexpr double targetMB = 100;
    for (auto& run : runs) {
        const Figures& f = run->figures;
        std::printf(
            "%s: first start %.1f MB (%.1f MB anonymous); later starts %.1f MB at most, %.1f MB above it",
            run->name, f.first, f.firstAnonymous, f.highestLater, f.highestLater - f.first);
        std::printf("; at most app %.1f MB, recorder %.1f MB, both %.1f MB", f.highestApp, f.highestRecorder,
                    f.highestTotal);
        if (run.get() == runs.front().get()) {
            std::printf(
                " (target: every start at most %.0f MB, app and recorder together): %s", targetMB,
                benchverdict::judge(f.first > 0 && f.recorderEveryTime && f.highestTotal <= targetMB));
            if (!f.allStartedUp || !f.recorderEveryTime) benchverdict::waitRanOut();
            if (!f.allQuit) benchverdict::waitRanOut();
        }
        std::printf("\n");
    }
    return benchverdict::exitStatus();
}

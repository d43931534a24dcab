// How long a quit of the real app (the optimised Tavrinox) takes while
// nothing is uploaded: the app is started in a home of its own, with the
// consent scripts/run.sh gives (the intro of a first start shows), and once
// its recorder stored a frame it gets SIGINT, as Ctrl-C in run.sh's terminal
// sends it; timed until the app's process is gone. Beside each figure, the
// same quit's baseline: the recorder's end, which the quit waits for.
//
//   bench_QuitBench [--quits 10] [--extension] [--menu] [--logs FOLDER]
//
// --extension: the user's own extension is installed and turned on, and the
// quit waits until its program runs (a Python program on the extension
// bus, as the app's new extension is). --menu: the quit is the status
// menu's "Quit Pilvar", picked with the keyboard in the menu the item opens
// on a host's click (this program is the desktop's StatusNotifierWatcher),
// its confirmation answered "Yes"; timed from the key. --logs copies the
// app's log after each quit into FOLDER (quit-N.log).
//
// Targets: each quit ends the app within half a second, with status 0.
//
// Needs an X display and a session bus (run it under
// tests/rig/run --labels "display dbus keyring").
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "AppStartHome.h"
#include "BenchVerdict.h"
#include "StatusNotifierHost.h"

namespace {

constexpr double kQuitTargetS = 0.5;

struct Quit {
    double app = -1;       // the quit's start to the app's end, s
    double recorder = -1;  // the quit's start to the recorder's end, s
    bool clean = false;
};

QString textOption(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return QString::fromLocal8Bit(argv[i + 1]);
    return {};
}

bool hasOption(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

// The user's own extension in the base folder's Extensions, turned on in
// the app's settings: a program that waits on the bus, as a new
// extension's does. The base folder is named as the recordings' are, so
// newestFrame() finds its frames. False when a file could not be written.
bool installExtension(const QDir& home) {
    const QString base = home.filePath("data/Tirnel/Pilvar-bench");
    const QString folder = base + "/Extensions/quit-bench";
    if (!QDir().mkpath(folder)) return false;
    const QString helper =
        QFileInfo(QStringLiteral(PILVAR_TAVRINOX)).dir().filePath("../share/pilvar/pilvar.py");
    if (!QFile::copy(helper, folder + "/pilvar.py")) return false;
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    if (!write(folder + "/manifest.json",
               R"({"id": "QUIT-BENCH-1", "name": "Quit bench", "description": "d", "version": "0.1.0"})") ||
        !write(folder + "/main.py",
               "import asyncio\nimport pilvar\n"
               "center = pilvar.MessageCenter(asyncio.get_event_loop())\n"
               "pilvar.log('Listening for incoming messages...')\n"
               "center.run()\n"))
        return false;
    QFile settings(home.filePath("config/Pilvar/ai.t52.meta.json"));
    if (!settings.open(QIODevice::ReadOnly)) return false;
    QJsonObject values = QJsonDocument::fromJson(settings.readAll()).object();
    settings.close();
    values["baseURL"] = base;
    values["enabledExtensions"] = QJsonArray{QUrl::fromLocalFile(folder).toString()};
    return settings.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           settings.write(QJsonDocument(values).toJson()) > 0;
}

// Whether a program runs a main.py below `home` (the extension's
// interpreter, as `pgrep -f <home>` finds it).
bool extensionRuns(const QString& home) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.size() > 1 && args[1].startsWith(home.toUtf8() + '/') && args[1].endsWith("/main.py"))
            return true;
    }
    return false;
}

// The visible X windows of process `pid`.
QSet<QString> shownWindows(qint64 pid) {
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), "--name", ""});
    search.waitForFinished(10000);
    QSet<QString> windows;
    for (const QString& id :
         QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        windows.insert(id);
    return windows;
}

// Opens the status menu as a panel's click does and picks its last row,
// "Quit Pilvar", with the keyboard (the open menu holds it). False when
// the menu did not open.
bool pickMenuQuit(testsupport::StatusNotifierWatcher& watcher, qint64 app, QElapsedTimer& quit) {
    const QString item = watcher.items().value(watcher.items().size() - 1);
    const QSet<QString> before = shownWindows(app);
    testsupport::callStatusNotifierItem(item, "org.kde.StatusNotifierItem", "Activate", {400, 300});
    if (!testsupport::spinUntil([&] { return !(shownWindows(app) - before).isEmpty(); },
                                testsupport::hangGuard, std::chrono::milliseconds(50)))
        return false;
    QProcess::execute("xdotool", {"key", "Up"});
    quit.start();
    QProcess::startDetached("xdotool", {"key", "Return"});
    return true;
}

struct Setting {
    QString home;
    bool extension = false;
    testsupport::StatusNotifierWatcher* menu = nullptr;  // quit by the status menu
};

Quit quitOnce(const QProcessEnvironment& environment, const Setting& setting) {
    QProcess app;
    const double started = wallNow();
    const QString data = setting.home + "/data";
    const int items = setting.menu ? int(setting.menu->items().size()) : 0;
    Quit result;
    if (!startApp(app, environment)) return result;
    QElapsedTimer clock;
    clock.start();
    qint64 recorder = -1;
    const auto ready = [&] {
        if (recorder < 0) recorder = recorderPid();
        return recorder > 0 && newestFrame(data) >= started &&
               (!setting.extension || extensionRuns(setting.home)) &&
               (!setting.menu || setting.menu->items().size() > items);
    };
    while (clock.elapsed() < 180000 && app.state() == QProcess::Running && !ready()) app.waitForFinished(20);
    if (app.state() != QProcess::Running || !ready()) {
        if (setting.extension && !extensionRuns(setting.home))
            std::fprintf(stderr, "the extension's program did not start\n");
        benchverdict::waitRanOut();
        quitApp(app);
        return result;
    }
    // The start's own work (the first readings, the intro's page) settles.
    app.waitForFinished(3000);
    QElapsedTimer quit;
    if (setting.menu) {
        if (!pickMenuQuit(*setting.menu, app.processId(), quit)) {
            std::fprintf(stderr, "the status menu did not open\n");
            benchverdict::waitRanOut();
            quitApp(app);
            return result;
        }
    } else {
        quit.start();
        ::kill(static_cast<pid_t>(app.processId()), SIGINT);
    }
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
    // The menu's runs start with the tour seen: a first start's tour takes
    // the status item's click for its own step.
    const bool menu = hasOption(argc, argv, "--menu");
    auto environment = appStartEnvironment(QDir(home.path()), menu);
    if (!environment) return homeNotMade();
    const QString logs = textOption(argc, argv, "--logs");
    Setting setting{home.path()};
    setting.extension = hasOption(argc, argv, "--extension");
    if (setting.extension && !installExtension(QDir(home.path()))) return homeNotMade();
    // The host's own watcher, there before the app makes its item.
    std::unique_ptr<testsupport::StatusNotifierWatcherService> watcher;
    if (menu) {
        watcher = std::make_unique<testsupport::StatusNotifierWatcherService>();
        if (!watcher->start()) {
            std::fprintf(stderr, "the StatusNotifierWatcher could not be registered\n");
            benchverdict::waitRanOut();
            return benchverdict::exitStatus();
        }
        setting.menu = &watcher->watcher;
        // The confirmation's second button: "Yes, I really want to quit".
        environment->insert("PILVAR_ALERT_ANSWER", "1");
    }
    const char* from = setting.menu ? "the menu's Quit" : "SIGINT";
    std::printf("quit by %s, %s\n", from,
                setting.extension ? "the user's own extension running" : "no extension");
    std::printf("target: each quit at most %.1f s from %s to the app's end, with status 0\n", kQuitTargetS,
                from);
    std::printf("quit  app's end s  recorder's end s (baseline)  status 0  target\n");
    std::vector<double> times, recorderTimes;
    for (int n = 1; n <= quits; ++n) {
        const Quit q = quitOnce(*environment, setting);
        if (!logs.isEmpty()) {
            const QString log = QStringLiteral("%1/quit-%2.log").arg(logs).arg(n);
            QFile::remove(log);
            QFile::copy(home.filePath("state/Pilvar/Pilvar.log"), log);
        }
        if (q.app >= 0) times.push_back(q.app);
        if (q.recorder >= 0) recorderTimes.push_back(q.recorder);
        std::printf("%4d  %11.3f  %27.3f  %8s  %s\n", n, q.app, q.recorder, q.clean ? "yes" : "NO",
                    benchverdict::judge(q.app >= 0 && q.app <= kQuitTargetS && q.clean));
        std::fflush(stdout);
    }
    std::sort(times.begin(), times.end());
    std::sort(recorderTimes.begin(), recorderTimes.end());
    if (!times.empty())
        std::printf("quits: %.3f s median, %.3f s at most\n", times[times.size() / 2], times.back());
    if (!recorderTimes.empty())
        std::printf("recorder's ends: %.3f s median, %.3f s at most\n",
                    recorderTimes[recorderTimes.size() / 2], recorderTimes.back());
    return benchverdict::exitStatus();
}

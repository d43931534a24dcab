// The web engine's memory over one web window's life: an extension window
// opened, shown, closed by its extension, and left 30 s. Each reading is the
// proportional set size (Pss, smaps_rollup) of this process and of every
// process below it (the web windows' process, the engine's zygotes, pages
// and utility processes), beside their count. "engine code" is what the
// engine's library and the GL driver keep resident in this process. The
// allocator and its give-back as a window hides are set as in the app.
//
//   bench_WebEngineMemoryBench [--rounds 2] [--after 30]
//
// Each run is a child process of its own (the engine starts once per
// process), a user's (run as root, the user "nobody"'s). Ours opens the
// window as the app does, in the web windows' process (built beside the
// app's library), which ends a while after its last window closed. The
// baseline, in the same run between ours, opens it in this process with
// the windows' code linked in, as the app did before: the engine lets its
// profiles go once the last window closed, but its threads, heap, code and
// zygotes stay with the process.
//
// Ours is judged: no page process left --after seconds after the close,
// less kept then than the baseline keeps, and at most 20 MB kept over the
// figure before the window (this process and those below it together);
// each wait within its limit.
//
// Needs an X display (run it under tests/rig/run --labels display).

#include <grp.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchVerdict.h"
#include "EventLoop.h"
#include "LibraryHooks.h"
#include "ResidentMemory.h"
#include "WebEngineProcesses.h"
#include "common/ResourceUsage.h"
#include "extensions/ExtensionManager.h"
#include "extensions/WebEngineModule.h"
#include "extensions/WebWindowsProcess.h"
#include "extensions/windows/ExtensionWindow.h"
#include "extensions/windows/ExtensionWindows.h"
#include "platform/UserDefaults.h"
#include "platform/x11/SharedOpenGLContext.h"

namespace {

struct Reading {
    double appPss = 0;
    double webPss = 0;
    double appRss = 0;
    double webRss = 0;
    double appAnonymous = 0;
    double engineCode = 0;
    int processes = 0;
    int renderers = 0;
    double total() const { return appPss + webPss; }
};

Reading read() {
    Reading r;
    r.appPss = rollupMB(getpid(), "Pss");
    r.appRss = rollupMB(getpid(), "Rss");
    r.appAnonymous = rollupMB(getpid(), "Anonymous");
    r.engineCode = webAndGLMB(getpid());
    for (const auto& [pid, role] : testsupport::webEngineProcesses(getpid())) {
        // One that ended since it was listed counts nothing.
        r.webPss += std::max(0.0, rollupMB(pid, "Pss"));
        r.webRss += std::max(0.0, rollupMB(pid, "Rss"));
        ++r.processes;
        if (role == "renderer") ++r.renderers;
    }
    return r;
}

// What an extension window shows: a page of text, a table and a drawing;
// it tells its extension once it loaded.
QString extensionPage() {
    QString rows;
    for (int i = 0; i < 200; ++i)
        rows += QStringLiteral("<tr><td>%1</td><td>Meeting notes, part %1</td><td>12:%2</td></tr>")
                    .arg(i)
                    .arg(i % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral(
               "<html><body style='background:#222;color:#eee;font-family:sans-serif'>"
               "<h2>Summary</h2><canvas id='c' width='600' height='200'></canvas><table>%1</table>"
               "<script>const g=document.getElementById('c').getContext('2d');"
               "for(let i=0;i<600;i+=4){g.fillStyle='hsl('+i+',70%,50%)';g.fillRect(i,200-(i*7)%200,3,200);}"
               "window.addEventListener('load',()=>window.webkit.messageHandlers.pilvar.postMessage({loaded:"
               "1}));"
               "</script></body></html>")
        .arg(rows);
}

// The extension the window is of, and what its page and window tell it.
class BenchOwners final : public tavrinox::extensions::ExtensionWindowOwners {
public:
    std::optional<tavrinox::extensions::WindowExtension> windowExtension(
        const std::string& id) const override {
        return tavrinox::extensions::WindowExtension{id, "Bench", {}};
    }
    void publishEvent(const std::string&, const std::string& event,
                      const std::optional<nlohmann::json>&) override {
        if (event == "jsEventFired") loaded = true;
        if (event == "windowWillClose") closed = true;
    }
    bool loaded = false;
    bool closed = false;
};

// One run in this process: prints "reading <step> <figures>" lines. Ours
// opens the window in the web windows' process, as the app does; the
// baseline in this process, as the app did before.
int runOnce(int argc, char** argv, bool inProcess, int afterSeconds) {
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    platform::deferSharedOpenGLContext();
    // The allocator as the app sets it, and its give-back as a window hides.
    mnemix::configureAllocator();
    QApplication application(argc, argv);
    const mnemix::FreedMemoryOnHide freedMemoryOnHide;
    using namespace tavrinox::extensions;
    BenchOwners owners;
    ExtensionWindowServices services;
    services.timelineWindow = [] { return static_cast<QWidget*>(nullptr); };
    services.callUIExtension = [] { return std::optional<std::string>(); };
    services.toggleCallDetails = [] {};
    std::map<std::string, bool> onTop;
    services.alwaysOnTopWindows = [&onTop] { return onTop; };
    services.setAlwaysOnTopWindows = [&onTop](std::map<std::string, bool> windows) { onTop = windows; };
    testsupport::spin(2000);
    const auto print = [](const char* step, const Reading& r) {
        std::printf("reading %s %.1f %.1f %.1f %.1f %.1f %.1f %d %d\n", step, r.appPss, r.webPss, r.appRss,
                    r.webRss, r.appAnonymous, r.engineCode, r.processes, r.renderers);
        std::fflush(stdout);
    };
    print("before", read());

    std::unique_ptr<WebWindowsProcess> process;
    ExtensionWindowHost* windows = nullptr;
    if (inProcess) {
        windows = tavrinox::webEngineModule()->makeExtensionWindows(owners, services, &application);
    } else {
        process = std::make_unique<WebWindowsProcess>();
        windows = process->makeExtensionWindows(owners, services, &application);
    }
    HTMLMessage message;
    message.html = extensionPage().toStdString();
    message.width = 640;
    message.height = 480;
    std::optional<std::int64_t> id;
    windows->render(message, "BENCH", [&id](std::variant<std::int64_t, ExtensionError> result) {
        if (const auto* number = std::get_if<std::int64_t>(&result)) id = *number;
    });
    if (!testsupport::spinUntil([&] { return id && owners.loaded; }, std::chrono::seconds(120))) return 3;
    testsupport::spin(5000);
    print("open", read());

    windows->close(*id, "BENCH", [](std::optional<ExtensionError>) {});
    if (!testsupport::spinUntil([&] { return owners.closed; }, std::chrono::seconds(30))) return 3;
    testsupport::spin(afterSeconds * 1000);
    print("after", read());
    delete windows;
    return 0;
}

struct Run {
    std::map<std::string, Reading> steps;
    bool ok = false;
};

// The user "nobody" and its group.
constexpr uid_t nobody = 65534;

Run runChild(const QString& self, bool inProcess, int afterSeconds) {
    QTemporaryDir home(QDir::tempPath() + "/wem-XXXXXX");
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    child.setProcessEnvironment(environment);
    // A user's run, not root's: the engine's sandbox is on, and the kernel
    // takes a library's pages back from a process that does not own it
    // only as a user's process lets them go.
    if (geteuid() == 0) {
        if (::chown(home.path().toLocal8Bit().constData(), nobody, nobody) != 0) return {};
        child.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(4);
        });
    }
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self,
                {"--child", inProcess ? "inprocess" : "process", "--after", QString::number(afterSeconds)});
    Run run;
    if (!child.waitForStarted() || !child.waitForFinished((afterSeconds + 240) * 1000)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 10 || f[0] != "reading") continue;
        run.steps[f[1].toStdString()] =
            Reading{f[2].toDouble(), f[3].toDouble(), f[4].toDouble(), f[5].toDouble(),
                    f[6].toDouble(), f[7].toDouble(), f[8].toInt(),    f[9].toInt()};
    }
    run.ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && run.steps.size() == 3;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // The hooks the app's main() fills.
    installLibraryHooks();
    int rounds = 2;
    int after = 30;
    const char* child = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--after") == 0) after = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--child") == 0) child = argv[i + 1];
    }
    if (child) return runOnce(argc, argv, std::strcmp(child, "inprocess") == 0, after);

    QCoreApplication application(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    std::printf(
        "build     round  step    app Pss MB  web Pss MB  total Pss MB  over before MB  app Rss MB  "
        "web Rss MB  processes  page processes\n");
    struct Kind {
        const char* name;
        bool inProcess;
        std::vector<Run> runs;
    };
    std::vector<Kind> kinds{{"ours", false, {}}, {"baseline", true, {}}};
    for (int round = 1; round <= rounds; ++round)
        for (auto& kind : kinds) {
            Run run = runChild(self, kind.inProcess, after);
            if (!run.ok) {
                std::printf("%-8s  %5d  the run did not finish\n", kind.name, round);
                benchverdict::waitRanOut();
                continue;
            }
            const double before = run.steps["before"].total();
            for (const char* step : {"before", "open", "after"}) {
                const Reading& r = run.steps[step];
                std::printf("%-8s  %5d  %-6s  %10.1f  %10.1f  %12.1f  %14.1f  %10.1f  %10.1f  %9d  %14d\n",
                            kind.name, round, step, r.appPss, r.webPss, r.total(), r.total() - before,
                            r.appRss, r.webRss, r.processes, r.renderers);
            }
            std::fflush(stdout);
            kind.runs.push_back(std::move(run));
        }

    const auto mean = [](const std::vector<Run>& runs, const char* step, double (*of)(const Reading&)) {
        double sum = 0;
        for (const auto& run : runs) sum += of(run.steps.at(step));
        return runs.empty() ? 0 : sum / static_cast<double>(runs.size());
    };
    const auto total = [](const Reading& r) { return r.total(); };
    const auto pages = [](const Reading& r) { return static_cast<double>(r.renderers); };
    const auto web = [](const Reading& r) { return r.webPss; };
    const auto app = [](const Reading& r) { return r.appPss; };
    const auto anonymous = [](const Reading& r) { return r.appAnonymous; };
    const auto code = [](const Reading& r) { return r.engineCode; };
    // Rss counts a page shared with the engine's processes (or anyone's)
    // in each: steadier than Pss on a busy machine, fairer only within one.
    const auto resident = [](const Reading& r) { return r.appRss + r.webRss; };
    for (const auto& kind : kinds) {
        const auto over = [&](double (*of)(const Reading&)) {
            return mean(kind.runs, "after", of) - mean(kind.runs, "before", of);
        };
        std::printf(
            "%s: before %.1f MB, one window open %.1f MB, %d s after it closed %.1f MB (%.1f MB over before: "
            "this process %.1f, of it %.1f anonymous and %.1f resident code of the engine and the GL driver; "
            "the processes below it %.1f; %.1f page processes left); resident (Rss, this process and those "
            "below it) %.1f, %.1f, %.1f MB\n",
            kind.name, mean(kind.runs, "before", total), mean(kind.runs, "open", total), after,
            mean(kind.runs, "after", total), over(total), over(app), over(anonymous), over(code), over(web),
            mean(kind.runs, "after", pages), mean(kind.runs, "before", resident),
            mean(kind.runs, "open", resident), mean(kind.runs, "after", resident));
    }
    const auto& ours = kinds[0].runs;
    const auto& baseline = kinds[1].runs;
    int leftPages = 0;
    for (const auto& run : ours) leftPages += run.steps.at("after").renderers;
    std::printf("target: no page process left %d s after the last window closed: %s\n", after,
                benchverdict::judge(!ours.empty() && leftPages == 0));
    const double oursAfter = mean(ours, "after", total);
    const double baselineAfter = mean(baseline, "after", total);
    std::printf("target: less kept after the close than the baseline (%.1f against %.1f MB): %s\n", oursAfter,
                baselineAfter,
                benchverdict::judge(!ours.empty() && !baseline.empty() && oursAfter < baselineAfter));
    constexpr double keptTargetMB = 20;
    const double oursOver = oursAfter - mean(ours, "before", total);
    std::printf("target: at most %.0f MB kept over before after the close (%.1f MB): %s\n", keptTargetMB,
                oursOver, benchverdict::judge(!ours.empty() && oursOver <= keptTargetMB));
    return benchverdict::exitStatus();
}

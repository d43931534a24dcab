// The app's memory over many openings of the settings window: each cycle
// opens it on the next group, waits until it is shown, and closes it. Every
// ten cycles it prints the resident memory beside the same count of plain
// 1280 x 800 windows opened and closed in this run (the baseline: what Qt
// and the X server keep of a window that came and went).
//
//   bench_SettingsWindowMemoryBench [--cycles 200] [--group capture]
//
// Flat means the columns grow alike: the settings window keeps nothing of
// its own once closed. Qt's pixmap cache (10 MB) keeps the styled menus of
// each window it drew, so with the capture page's menus the figures rise
// until that cache is full (some 300 openings of that page) and level out.
// --group opens that group only. Needs an X display (run it under
// tests/rig/run --labels display).
//
// Targets: after all cycles the settings window's resident growth and its
// heap growth each at most the plain windows' and Qt's pixmap cache (10 MB,
// on the heap) beside it; each is judged met or missed, and the exit status
// is non-zero on a miss or a window that did not show.
#include <malloc.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "BenchVerdict.h"
#include "ResidentMemory.h"
#include "common/ResourceUsage.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsController.h"

using namespace tavrinox;

namespace {

// What Qt's pixmap cache may keep of the styled menus.
constexpr double kPixmapCacheMB = 10;

// Bytes the allocator has handed out and not had back, in MB.
double heapMB() {
    return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// Waits until `window` is on screen; a window that never shows ends the run.
void waitShown(QWidget* window) {
    if (window && QTest::qWaitForWindowExposed(window)) return;
    std::fprintf(stderr, "the window did not show\n");
    benchverdict::waitRanOut();
    std::exit(benchverdict::exitStatus());
}

// Lets the closed window's deferred deletions run. Nothing more is given
// back than the app gives back: its allocator settings, no trim of our own.
void settle() {
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    mnemix::configureAllocator();
    QApplication app(argc, argv);
    int cycles = 200;
    std::optional<SettingsGroup::ID> only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--cycles") == 0) cycles = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--group") == 0) only = fromRawValue<SettingsGroup::ID>(argv[i + 1]);
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults("settings.memory.bench", dir.path().toStdString());
    AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment = std::map<std::string, std::string>{{"HOME", dir.path().toStdString()}};
    environment.sendStoragePrefs = [](auto, auto, auto) {};
    AppConfig config(environment);
    auto& controller = SettingsController::shared();
    controller.setConfig(&config);
    controller.setDockRetain([](bool) {});

    const auto groups = allCases<SettingsGroup::ID>();
    std::vector<double> settings, plain, settingsHeap, plainHeap;
    // One of each first: fonts, styles and the X connection's buffers.
    controller.show();
    waitShown(controller.window());
    controller.window()->close();
    settle();
    const double start = residentMB();
    const double startHeap = heapMB();
    for (int i = 1; i <= cycles; ++i) {
        controller.show(only ? *only : groups[i % groups.size()]);
        waitShown(controller.window());
        controller.window()->close();
        settle();
        if (i % 10 == 0) {
            settings.push_back(residentMB());
            settingsHeap.push_back(heapMB());
        }
    }
    const double baselineStart = residentMB();
    const double baselineHeap = heapMB();
    for (int i = 1; i <= cycles; ++i) {
        auto* window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->resize(1280, 800);
        window->show();
        waitShown(window);
        window->close();
        settle();
        if (i % 10 == 0) {
            plain.push_back(residentMB());
            plainHeap.push_back(heapMB());
        }
    }
    std::printf("growth since the start, in MB: resident, and the heap in use\n");
    std::printf("%8s %16s %16s %16s %16s\n", "cycles", "settings (RSS)", "plain (RSS)", "settings (heap)",
                "plain (heap)");
    for (std::size_t k = 0; k < settings.size(); ++k)
        std::printf("%8zu %+16.2f %+16.2f %+16.3f %+16.3f\n", (k + 1) * 10, settings[k] - start,
                    plain[k] - baselineStart, settingsHeap[k] - startHeap, plainHeap[k] - baselineHeap);
    std::printf("start: %.1f MB resident after the first opening\n", start);
    controller.setConfig(nullptr);
    if (settings.empty() || plain.empty()) {
        std::printf("fewer than ten cycles: nothing to judge\n");
        benchverdict::waitRanOut();
        return benchverdict::exitStatus();
    }
    const double residentGrowth = settings.back() - start, plainGrowth = plain.back() - baselineStart;
    const double heapGrowth = settingsHeap.back() - startHeap,
                 plainHeapGrowth = plainHeap.back() - baselineHeap;
    std::printf("target: resident growth %+.2f MB at most the plain windows' %+.2f MB and %.0f MB: %s\n",
                residentGrowth, plainGrowth, kPixmapCacheMB,
                benchverdict::judge(residentGrowth <= plainGrowth + kPixmapCacheMB));
    std::printf("target: heap growth %+.3f MB at most the plain windows' %+.3f MB and %.0f MB: %s\n",
                heapGrowth, plainHeapGrowth, kPixmapCacheMB,
                benchverdict::judge(heapGrowth <= plainHeapGrowth + kPixmapCacheMB));
    return benchverdict::exitStatus();
}

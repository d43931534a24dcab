// The app's memory over a long use of the timeline and the search: each
// cycle opens the timeline on a recording of the last twenty minutes (one
// 1920 x 1080 frame every 2 s, in the recorder's three renditions), scrubs
// it end to end with clicks on the slider's scale (each to its frame
// painted), types three searches into the search window (each until its 16
// thumbnails, cut from the movies, are shown), closes the timeline, asks a
// question in a new Ask window (answered by a local chat-completions server
// on the loopback, until the answer is shown) and closes it, and opens and
// closes the settings window (on the next group each time) and the tag
// browser.
// The first open lands on the newest frame; each later one, within the
// timeline's 45 minutes, on the frame the last click left. The allocator
// runs with the app's settings and gives back only what the app gives back
// (after the timeline is hidden and after each closed window).
// After each cycle it prints the resident memory beside the first cycle's,
// the sizes of the caches beside their limits, and the allocator's memory
// in use and held (what it keeps freed shows as held alone), and the
// movie decoders the frame images keep (one image generator each) and the
// process's threads (a movie decoder runs four of its own).
//
//   bench_TimelineMemoryBench [--cycles 60] [--clicks 40] [--minutes M]
//
// With --minutes the cycles go on until M minutes have passed (a walk of
// that length; about 4 s a cycle here), and the last cycle is printed
// beside the third, where the warm-up ends.
//
// Two bounds, each judged on its own cycles and both printed: flat means
// that cycles 3 to 60 (the caches filled to their limits in the first two)
// stay within a band of 50 MB; a walk ends within 100 MB of its third
// cycle. The exit status is 0 only when every bound that applies holds and
// no wait (a frame, a search, the thumbnails, an answer, a window) ran out.
// Needs an X display (run it under tests/rig/run --labels display).
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "../app/tests/NoDesktopPolicy.h"
#include "BenchRecording.h"
#include "BenchVerdict.h"
#include "FakeChatServer.h"
#include "LibraryHooks.h"
#include "ResidentMemory.h"
#include "ask/AIChatModel.h"
#include "ask/ChatWindow.h"
#include "ask/CoreDataController.h"
#include "ask/LLMBackend.h"
#include "ask/LLMModel.h"
#include "ask/LLMRegistry.h"
#include "common/ResourceUsage.h"
#include "config/AppConfig.h"
#include "db/DBStorage.h"
#include "db/FrameOCR.h"
#include "dock/DockModeManager.h"
#include "framekit/FramePlayer.h"
#include "framekit/PtsCache.h"
#include "frames/AVImageGenerator.h"
#include "frames/FrameProvider.h"
#include "monitor/SystemMonitor.h"
#include "platform/UserDefaults.h"
#include "search/SearchModel.h"
#include "search/SearchThumbnailLoader.h"
#include "search/SearchWindow.h"
#include "settings/SettingsController.h"
#include "tags/browser/window/TagBrowserController.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/window/MnemixModeWindow.h"
#include "ui/RawValues.h"

using namespace tavrinox;

namespace {

constexpr int frameCount = 600;
constexpr int width = 1920;
constexpr int height = 1080;

// Handles events until the player shows `frame` with its picture, at most
// 20 s; whether it did.
bool waitForFrame(mnemix::FramePlayer& player, std::int64_t frame) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (player.currentFrame() == frame && player.getImage()) return true;
    }
    return false;
}

struct Allocator {
    double inUseMB = 0, heldMB = 0, mappedMB = 0;
    int arenas = 0;
};

// The allocator's figures over all its arenas (mallinfo2), and the arenas
// counted from malloc_info's report.
Allocator allocator() {
    const struct mallinfo2 m = ::mallinfo2();
    Allocator a;
    a.inUseMB = static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
    a.heldMB = static_cast<double>(m.arena + m.hblkhd) / (1 << 20);
    a.mappedMB = static_cast<double>(m.hblkhd) / (1 << 20);
    char* text = nullptr;
    std::size_t size = 0;
    if (FILE* report = ::open_memstream(&text, &size)) {
        ::malloc_info(0, report);
        std::fclose(report);
        for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++a.arenas;
        std::free(text);
    }
    return a;
}

// The threads of this process.
int threadCount() {
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// Handles events until `window` is on screen, at most 20 s; whether it was.
bool waitShown(QWidget* window) {
    return window && QTest::qWaitForWindowExposed(window, 20000);
}

}  // namespace

int main(int argc, char** argv) {
    // The hooks the app's main() fills.
    installLibraryHooks();
    mnemix::configureAllocator();
    QApplication app(argc, argv);
    const mnemix::FreedMemoryOnHide freedMemoryOnHide;  // as the app's main
    int cycles = 60;
    int clicks = 40;
    double minutes = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--cycles") == 0) cycles = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--clicks") == 0) clicks = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atof(argv[i + 1]);
    }
    if (minutes > 0) cycles = 1 << 30;
    QTemporaryDir dir;
    std::printf("recording %d frames...\n", frameCount);
    std::fflush(stdout);
    const std::string recordings = benchrecording::recordLastTenMinutes(
        dir.path().toStdString(), frameCount, width, height,
        {{width, height, "high"}, {width / 2, height / 2, "half"}, {250, 140, "small"}});

    platform::UserDefaults defaults("timeline.bench", dir.filePath("config").toStdString());
    AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment =
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", dir.path().toStdString()}};
    environment.sendStoragePrefs = [](auto, auto, auto) {};
    AppConfig config(std::move(environment));
    config.setHideControlsHintDismissed(true);
    NoDesktopPolicy policy;
    DockModeManager dock(policy, mnemix::makeQtMainTimer);

    mnemix::FrameReader reader(recordings, nullptr, true);
    const auto frames = reader.currentResult().frames;
    if (frames.size() != frameCount) {
        std::fprintf(stderr, "the recording reads as %zu frames\n", frames.size());
        return 1;
    }
    MnemixModeServices services;
    services.config = &config;
    services.recorder = MnemixRecorderLink{};
    services.isAudioRecording = [] { return false; };
    services.dock = &dock;
    services.frameReader = [&reader] { return &reader; };
    MnemixModeController controller(services);
    MnemixModeWindow window;
    controller.setMnemixWindow(&window);
    controller.showWindow(false, false, true);

    // The search window over a store that answers at once, each search with
    // other frames of the recording: what the window keeps of its results
    // (the thumbnails cut from the movies) is measured, not the database.
    SearchModel::Services searchServices;
    searchServices.defaults = &defaults;
    std::int64_t nextHit = 0;
    searchServices.findFrames = [&frames, &nextHit](auto, auto, const auto&, const auto&, auto, int limit) {
        std::vector<mnemix::FrameOCRText> found;
        for (int i = 0; i < limit; ++i, ++nextHit) {
            const auto pts = frames[static_cast<std::size_t>(nextHit * 7) % frames.size()];
            mnemix::FrameOCR frame(1,
                                   mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(pts) / 600.0),
                                   "Bench", "Bench", "bench", QRectF(0, 0, width, height), std::nullopt,
                                   "bench result " + std::to_string(i));
            frame.id = nextHit + 1;
            found.push_back({std::move(frame), {}});
        }
        return found;
    };
    searchServices.findCalls = [](auto...) { return std::vector<mnemix::CallTranscription>{}; };
    SearchModel search(searchServices);
    search.setSearchTranscripts(false);
    FrameProvider previews(reader);
    SearchView searchView(search, {}, framePreviewSource(previews));
    searchView.resize(900, 600);
    searchView.show();

    // The settings window over the bench's configuration, and the tag
    // browser over an activity database of its own.
    auto& settings = SettingsController::shared();
    settings.setConfig(&config);
    settings.setDockRetain([](bool) {});
    const auto groups = allCases<SettingsGroup::ID>();
    const auto appDB = std::filesystem::path(dir.path().toStdString()) / "app.db";
    if (!mnemix::DBStorage::open(appDB, false)) {
        std::fprintf(stderr, "cannot make the activity database\n");
        return 1;
    }
    mnemix::SystemMonitor::shared().openRO(appDB);

    // Ask, over a conversation kept in a store of the bench's own, with a
    // model of a local server: the app's one conversation, a new window for
    // each question as the app opens it.
    testsupport::FakeChatServer chatServer;
    chatServer.fallback = [](const auto&) {
        return testsupport::FakeChatServer::textAnswer("bench", {"The budget ", "moved to the ", "orchard."});
    };
    PersistentContainer chatStore{"Pilvar"};
    chatStore.loadPersistentStore(std::filesystem::path(dir.path().toStdString()) / "CoreData" /
                                  "Pilvar.sqlite");
    LLMRegistry registry{nullptr};
    auto box = std::make_shared<CustomLLMBackend>("box");
    box->setName("Local box");
    box->setPort(chatServer.port());
    box->setSupportedModels(
        {std::make_shared<LLMModelNew>("Box model", "box/m", "box", ReasoningEffort::low)});
    registry.setCustomBackends({box});
    const auto history = mnemix::DBStorage::open(appDB, true);
    AIChatModelNew::Services chatServices;
    chatServices.registry = &registry;
    chatServices.store = &chatStore;
    chatServices.llm.defaults = &defaults;
    chatServices.tools.historyDb = [history] { return history; };
    AIChatModelNew chat(std::move(chatServices));

    std::printf(
        "cycle  resident MB  first cycle MB  growth MB  pts cache cost/limit  thumbnails MB/limit  missed  "
        "malloc in use MB  malloc held MB  arenas  mapped blocks MB  image generators  threads\n");
    double first = -1;
    double lowestAfterWarmUp = 1e12;
    double highestAfterWarmUp = 0;
    int missedTotal = 0;
    std::int64_t reopensOn = frames.back();
    QElapsedTimer walk;
    walk.start();
    double afterWarmUp = -1, last = -1;
    int cyclesRun = 0;
    // The band is judged on the first 60 cycles; a longer walk has its own
    // bound, on where it ends.
    constexpr int bandCycles = 60;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        if (minutes > 0 && walk.elapsed() >= minutes * 60000) break;
        cyclesRun = cycle;
        controller.launch(false, MnemixMode::regular(), true);
        auto* player = controller.framePlayer();
        int missed = waitForFrame(*player, reopensOn) ? 0 : 1;

        auto* slider = controller.view()->findChild<MnemixSliderView*>("slider");
        auto* scale = slider->scale();
        const QRect bar = scale->scaleGeometry();
        for (int i = 0; i < clicks; ++i) {
            const double fraction = (i + 0.5) / clicks;
            const int x = bar.left() - scale->x() + static_cast<int>(fraction * bar.width());
            const double landed =
                std::clamp((x - (bar.left() - scale->x())) / static_cast<double>(bar.width()), 0.0, 1.0);
            const int count = player->frameCount();
            const int index = static_cast<int>(std::lround(landed * (count - 1)));
            const std::int64_t target = player->allFrames()[static_cast<std::size_t>(index)];
            QTest::mouseClick(scale, Qt::LeftButton, {}, QPoint(x, scale->height() / 2));
            if (!waitForFrame(*player, target)) ++missed;
            reopensOn = target;
        }

        // Searches typed into the window, each until its thumbnails arrived.
        auto* query = searchView.findChild<QLineEdit*>("queryField");
        for (const char* words : {"bench", "result", "bench result"}) {
            query->clear();
            QTest::keyClicks(query, QString::fromLatin1(words));
            QEventLoop loop;
            bool finished = false;
            QObject::connect(&search, &SearchModel::searchFinished, &loop, [&] {
                finished = true;
                loop.quit();
            });
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            QTest::keyClick(query, Qt::Key_Return);
            if (!finished) loop.exec();
            if (!finished) {
                ++missed;
                continue;
            }
            QElapsedTimer loading;
            loading.start();
            const auto pictured = [&] {
                for (auto* tile : searchView.findChildren<SearchResultTile*>())
                    if (!tile->findChild<QWidget*>("thumbnailPicture")) return false;
                return !searchView.findChildren<SearchResultTile*>().empty();
            };
            while (!pictured() && loading.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!pictured()) ++missed;
        }

        controller.quit();

        {
            const std::size_t before = chat.history().size();
            auto ask = std::make_unique<ChatWindow>(chat, registry);
            ask->show();
            if (!waitShown(ask.get())) ++missed;
            auto* input = ask->view()->findChild<ChatInputField*>("inputField");
            QTest::keyClicks(input, QStringLiteral("where did the budget go?"));
            QTest::keyClick(input, Qt::Key_Return);
            QElapsedTimer answering;
            answering.start();
            // The question and the answer stored, the answer's row shown.
            const auto answered = [&] {
                return !chat.isLoading() && chat.history().size() >= before + 2 &&
                       ask->view()->rows().size() >= chat.history().size();
            };
            while (!answered() && answering.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!answered()) ++missed;
            ask->close();
        }

        settings.show(groups[static_cast<std::size_t>(cycle) % groups.size()]);
        if (!waitShown(settings.window())) ++missed;
        if (settings.window()) settings.window()->close();
        TagBrowserController::show();
        if (!waitShown(TagBrowserController::window())) ++missed;
        if (QWidget* browser = TagBrowserController::window()) browser->close();

        // A user's next look: the close's own clean-up has run.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const double resident = residentMB();
        if (first < 0) first = resident;
        if (cycle == 3) afterWarmUp = resident;
        last = resident;
        if (cycle >= 3 && cycle <= bandCycles) {
            lowestAfterWarmUp = std::min(lowestAfterWarmUp, resident);
            highestAfterWarmUp = std::max(highestAfterWarmUp, resident);
        }
        missedTotal += missed;
        // What the allocator hands out, what it keeps (its arenas and its own
        // mapped blocks), and over how many arenas: a step in "held" alone
        // is memory kept freed, one in "in use" an allocation that stays.
        const Allocator a = allocator();
        std::printf(
            "%5d  %11.1f  %14.1f  %9.1f  %10zu/%zu  %12.1f/%lld  %6d  %16.1f  %14.1f  %6d  %16.1f  %16zu  "
            "%7d\n",
            cycle, resident, first, resident - first, mnemix::PtsCache::shared().totalCost(),
            mnemix::PtsCache::defaultTotalCostLimit,
            static_cast<double>(searchView.thumbnails().imageBytes()) / (1 << 20),
            static_cast<long long>(SearchThumbnailLoader::maximumImageBytes >> 20), missed, a.inUseMB,
            a.heldMB, a.arenas, a.mappedMB, AVImageGeneratorCache::shared().count(), threadCount());
        std::fflush(stdout);
    }
    settings.setConfig(nullptr);
    const double band = highestAfterWarmUp - lowestAfterWarmUp;
    std::printf(
        "first cycle %.1f MB; cycles 3 to %d between %.1f and %.1f MB: a band of %.1f MB (bound 50 MB): %s, "
        "%.1f MB above the first cycle at most; %d waits (a frame, a search, the thumbnails, an answer, a "
        "window) ran out\n",
        first, std::min(cyclesRun, bandCycles), lowestAfterWarmUp, highestAfterWarmUp, band,
        benchverdict::judge(cyclesRun >= 3 && band <= 50), highestAfterWarmUp - first, missedTotal);
    benchverdict::waitRanOut(missedTotal);
    if (minutes > 0)
        std::printf(
            "a walk of %.1f minutes, %d cycles: %.1f MB after the warm-up (cycle 3), %.1f MB at its end: "
            "%+.1f MB (bound 100 MB): %s\n",
            walk.elapsed() / 60000.0, cyclesRun, afterWarmUp, last, last - afterWarmUp,
            benchverdict::judge(std::abs(last - afterWarmUp) <= 100));
    return benchverdict::exitStatus();
}

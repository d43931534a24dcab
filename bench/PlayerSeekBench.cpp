// Time from a frame request to the requested picture standing in the frame
// display, for frames of a one-hour recording (one frame every 2 s, 1800
// frames of a 1920x1080 desktop-like picture, in the renditions the
// recorder writes).
//   Jump: a random frame, the movie's player open and used before.
//   Drag: the knob dragged over the frames, two frames a step, forward and
//         back, each step waited for.
//   Step back: the three frames before a random one, one after the other
//         (the left arrow key), with the resident memory beside it.
//   Cold: a new display each time, so the player opens the movie first.
// Each request goes to two displays in turn, the order swapped every time:
// the baseline shows only the full rendition (the way before a lower
// picture stood in), ours the app's way, the small rendition's picture
// first where the full one must be decoded from its key frame. Ours prints
// when its first picture of the frame stood (small or full) and when the
// full one did.
//
// Targets: ours shows a picture of the frame within one display frame
// (median at most 16 ms) for a jump and a drag. Each judged target says
// met or missed, and the exit status is non-zero when one is missed, a
// picture never came or the recording could not be made or read. The movie
// files are in the page cache; the recording is kept in the temporary
// folder for later runs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include "BenchVerdict.h"
#include "ResidentMemory.h"
#include "framekit/FrameReader.h"
#include "framekit/PlayerCache.h"
#include "recorder/MultiMovieWriter.h"
#include "recorder/Recorder.h"
#include "recorder/tests/MovieTestSupport.h"

namespace {

using namespace mnemix;

constexpr int frameCount = 1800;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr double targetMs = 16;

void ensureApp() {
    static int argc = 1;
    static char name[] = "bench_PlayerSeekBench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    static QCoreApplication app(argc, argv);
}

// The recordings folder holding the one-hour recording; empty when it
// could not be written.
std::string recordings() {
    const std::filesystem::path root = QDir::tempPath().toStdString() + "/pilvar-bench-player-seek-2";
    const auto folder = root / "rec";
    const auto renditions = Recorder::renditions(width, height);
    std::error_code error;
    const auto written = [&] {
        if (std::filesystem::file_size(folder / "frames.pts", error) != frameCount * sizeof(std::int64_t) ||
            std::filesystem::exists(folder / "recorder.pid"))
            return false;
        for (const auto& rendition : renditions)
            if (!std::filesystem::exists(folder / rendition.fileName())) return false;
        return true;
    };
    if (written()) return root.string();
    std::filesystem::remove_all(root, error);
    std::filesystem::create_directories(root, error);
    if (error) return {};
    std::printf("recording %d frames...\n", frameCount);
    std::fflush(stdout);
    const std::int64_t first = 1'765'000'000LL * 600;
    auto frame = [&](int i) {
        Frame f = movietest::makeFrame(width, height, i, first);
        f.absoluteTime = CMTime::make(first + std::int64_t{i} * 1200, 600);  // every 2 s
        return f;
    };
    MultiMovieWriter writer(folder, frame(0), renditions);
    for (int i = 0; i < frameCount; ++i) {
        writer.write(frame(i));
        if (i % 30 == 29) writer.flush([](const auto&) {});
    }
    writer.close([] {});
    return written() ? root.string() : std::string();
}

struct Setup {
    Setup() {
        ensureApp();
        const std::string root = recordings();
        if (root.empty()) return;
        reader = std::make_unique<FrameReader>(root, nullptr, true);
        frames = reader->currentResult().frames;
    }
    bool readable() const {
        return reader && frames.size() == frameCount &&
               reader->currentResult().bestPathAndPos(frames.front(), MovFileResolution::small);
    }
    std::unique_ptr<FrameReader> reader;
    std::vector<std::int64_t> frames;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

enum class Way { baseline, ours };

std::shared_ptr<FrameDisplay> makeDisplay(Way way) {
    auto display = FrameDisplay::create();
    display->frameReader = setup().reader.get();
    display->allFrames = []() -> const std::vector<std::int64_t>& { return setup().frames; };
    // The baseline's lock keeps the lower renditions out; ours, as the
    // timeline, locks nothing.
    if (way == Way::baseline) display->lockResolution = MovFileResolution::high;
    display->setBounds(QRectF(0, 0, 1280, 720));
    return display;
}

// Milliseconds to the first picture of the requested frame and to its full
// picture; negative when it never came.
struct Shown {
    double first = -1;
    double full = -1;
};

// Requests the frame and handles events until its full picture stands in
// the display.
Shown showAndWait(FrameDisplay& display, int index) {
    // Wakes the waiting loop now and then should no event come.
    QTimer heartbeat;
    heartbeat.start(5);
    const auto begin = std::chrono::steady_clock::now();
    const auto since = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    };
    display.showFrame(index);
    const auto deadline = begin + std::chrono::seconds(10);
    Shown shown;
    for (;;) {
        const auto active = display.activePlayer();
        const auto frame = active ? active->chaseFrame() : std::nullopt;
        if (frame && active->standsOnLatestRequest(display.latestRequestToken) && !display.image().isNull()) {
            if (shown.first < 0) shown.first = since();
            if (frame->resolution() == MovFileResolution::high) {
                shown.full = since();
                return shown;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            benchverdict::waitRanOut();
            return shown;
        }
        // Sleeps until the decoded picture's hand-over arrives.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

double percentile(std::vector<double> milliseconds, double p) {
    std::erase_if(milliseconds, [](double ms) { return ms < 0; });
    if (milliseconds.empty()) return -1;
    std::sort(milliseconds.begin(), milliseconds.end());
    return milliseconds[std::min(milliseconds.size() - 1, static_cast<std::size_t>(p * milliseconds.size()))];
}

// The figures of one kind of request, the baseline's and ours.
struct Figures {
    std::vector<double> baseline;
    std::vector<double> oursFirst;
    std::vector<double> oursFull;

    // Shows `index` in both displays, the order swapped every other time.
    void show(FrameDisplay& base, FrameDisplay& ours, int index) {
        const bool oursFirstNow = (baseline.size() % 2) == 1;
        Shown o;
        if (oursFirstNow) o = showAndWait(ours, index);
        baseline.push_back(showAndWait(base, index).full);
        if (!oursFirstNow) o = showAndWait(ours, index);
        oursFirst.push_back(o.first);
        oursFull.push_back(o.full);
    }
    // Prints the medians and p90s, judged when `judged`.
    void print(const char* name, bool judged) const {
        const double first = percentile(oursFirst, 0.5);
        std::printf(
            "%s: ours %.1f ms to a picture of the frame (p90 %.1f), %.1f ms to the full one (p90 %.1f); "
            "baseline (full rendition only) %.1f ms (p90 %.1f); %zu requests\n",
            name, first, percentile(oursFirst, 0.9), percentile(oursFull, 0.5), percentile(oursFull, 0.9),
            percentile(baseline, 0.5), percentile(baseline, 0.9), baseline.size());
        if (judged)
            std::printf("target: %s, a picture of the frame within %.0f ms (median): %s\n", name, targetMs,
                        benchverdict::judge(first >= 0 && first <= targetMs));
    }
};

// Two displays whose players are open and stand on frame `index`.
struct Displays {
    explicit Displays(int index) : base(makeDisplay(Way::baseline)), ours(makeDisplay(Way::ours)) {
        showAndWait(*base, index);
        showAndWait(*ours, index);
    }
    std::shared_ptr<FrameDisplay> base;
    std::shared_ptr<FrameDisplay> ours;
};

void BM_Jump(benchmark::State& state) {
    Displays d(0);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> anyFrame(0, frameCount - 1);
    Figures figures;
    for (auto _ : state) figures.show(*d.base, *d.ours, anyFrame(random));
    figures.print("jump", true);
}
BENCHMARK(BM_Jump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

void BM_Drag(benchmark::State& state) {
    std::mt19937 random(4);
    std::uniform_int_distribution<int> anyStart(100, frameCount - 101);
    Figures figures;
    for (auto _ : state) {
        // Forward and back over 100 frames: two key-frame groups each way.
        const int start = anyStart(random);
        Displays d(start);
        for (int step = 2; step <= 100; step += 2) figures.show(*d.base, *d.ours, start + step);
        for (int step = 98; step >= -100; step -= 2) figures.show(*d.base, *d.ours, start + step);
    }
    figures.print("drag", true);
}
BENCHMARK(BM_Drag)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_StepBack(benchmark::State& state) {
    Displays d(0);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> anyFrame(3, frameCount - 1);
    Figures figures;
    const double residentBefore = residentMB();
    double residentPeak = residentBefore;
    for (auto _ : state) {
        const int start = anyFrame(random);
        Figures untimed;
        untimed.show(*d.base, *d.ours, start);
        for (int back = 1; back <= 3; ++back) figures.show(*d.base, *d.ours, start - back);
        residentPeak = std::max(residentPeak, residentMB());
    }
    figures.print("step back", false);
    std::printf("step back: resident %.1f MB before, %.1f MB at most (both displays)\n", residentBefore,
                residentPeak);
}
BENCHMARK(BM_StepBack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_Cold(benchmark::State& state) {
    std::mt19937 random(2);
    std::uniform_int_distribution<int> anyFrame(0, frameCount - 1);
    Figures figures;
    for (auto _ : state) {
        auto base = makeDisplay(Way::baseline);
        auto ours = makeDisplay(Way::ours);
        figures.show(*base, *ours, anyFrame(random));
        base.reset();
        ours.reset();
        QCoreApplication::processEvents();
    }
    figures.print("cold", false);
}
BENCHMARK(BM_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    if (!setup().readable()) {
        std::printf("set-up failed: the recording could not be written or read (%zu frames)\n",
                    setup().frames.size());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return benchverdict::exitStatus();
}

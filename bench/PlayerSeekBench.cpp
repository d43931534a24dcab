// Time from a frame request to the requested picture standing in the frame
// display, for a random frame of a one-hour recording (one frame every 2 s,
// 1800 frames of a 1920x1080 desktop-like picture, high rendition).
//   Cached: the movie's player is open and was used before.
//   Cold: a new display each time, so the player opens the movie first.
//   Step back: the three frames before a random one, one after the other
//   (the left arrow key), with the player's resident memory beside it.
// The movie files are in the page cache in both cases. Target: a cached
// seek within one display frame (median at most 16 ms); the cold figure is
// printed beside it. Each judged target says met or missed, and the exit
// status is non-zero when one is missed or a picture never came. The
// recording is written once and kept in the temporary folder for later runs.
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
#include "recorder/tests/MovieTestSupport.h"

namespace {

using namespace mnemix;

constexpr int frameCount = 1800;
constexpr int width = 1920;
constexpr int height = 1080;

void ensureApp() {
    static int argc = 1;
    static char name[] = "bench_PlayerSeekBench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    static QCoreApplication app(argc, argv);
}

// The recordings folder holding the one-hour recording.
std::string recordings() {
    const std::filesystem::path root = QDir::tempPath().toStdString() + "/pilvar-bench-player-seek";
    const auto folder = root / "rec";
    const auto pts = folder / "frames.pts";
    std::error_code error;
    if (std::filesystem::file_size(pts, error) == frameCount * sizeof(std::int64_t) &&
        !std::filesystem::exists(folder / "recorder.pid"))
        return root.string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const std::int64_t first = 1'765'000'000LL * 600;
    auto frame = [&](int i) {
        Frame f = movietest::makeFrame(width, height, i, first);
        f.absoluteTime = CMTime::make(first + std::int64_t{i} * 1200, 600);  // every 2 s
        return f;
    };
    MultiMovieWriter writer(folder, frame(0), {{width, height, "high"}});
    for (int i = 0; i < frameCount; ++i) {
        writer.write(frame(i));
        if (i % 30 == 29) writer.flush([](const auto&) {});
    }
    writer.close([] {});
    return root.string();
}

struct Setup {
    Setup() {
        ensureApp();
        reader = std::make_unique<FrameReader>(recordings(), nullptr, true);
        frames = reader->currentResult().frames;
    }
    std::unique_ptr<FrameReader> reader;
    std::vector<std::int64_t> frames;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

std::shared_ptr<FrameDisplay> makeDisplay() {
    auto display = FrameDisplay::create();
    display->frameReader = setup().reader.get();
    display->allFrames = []() -> const std::vector<std::int64_t>& { return setup().frames; };
    display->lockResolution = MovFileResolution::high;  // no upgrade timer
    display->setBounds(QRectF(0, 0, 1280, 720));
    return display;
}

// Requests the frame and handles events until its picture stands in the
// display; false when it never came.
bool showAndWait(FrameDisplay& display, int index) {
    // Wakes the waiting loop now and then should no event come.
    QTimer heartbeat;
    heartbeat.start(50);
    display.showFrame(index);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto active = display.activePlayer();
        if (active) {
            const auto frame = active->chaseFrame();
            if (frame && frame->requestToken == display.latestRequestToken &&
                active->currentTime() == CMTime::make(frame->pos, 600) && !display.image().isNull())
                return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Sleeps until the decoded picture's hand-over arrives.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// Shows the frame, adding the milliseconds it took; false (the run
// skipped) when its picture never came.
bool timedShow(benchmark::State& state, FrameDisplay& display, int index, std::vector<double>& milliseconds) {
    const auto begin = std::chrono::steady_clock::now();
    if (!showAndWait(display, index)) {
        benchverdict::waitRanOut();
        state.SkipWithError("picture never came");
        return false;
    }
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    return true;
}

double median(std::vector<double> milliseconds) {
    std::sort(milliseconds.begin(), milliseconds.end());
    return milliseconds.empty() ? -1 : milliseconds[milliseconds.size() / 2];
}

bool recordingReadable(benchmark::State& state) {
    if (setup().frames.size() == frameCount) return true;
    state.SkipWithError("recording not readable");
    return false;
}

void BM_SeekCached(benchmark::State& state) {
    if (!recordingReadable(state)) return;
    auto display = makeDisplay();
    std::mt19937 random(1);
    std::uniform_int_distribution<int> anyFrame(0, frameCount - 1);
    if (!showAndWait(*display, 0)) benchverdict::waitRanOut();  // opens the player
    std::vector<double> milliseconds;
    for (auto _ : state)
        if (!timedShow(state, *display, anyFrame(random), milliseconds)) return;
    const double middle = median(milliseconds);
    state.counters["median_ms"] = middle;
    std::printf("cached seek: median %.1f ms over %zu seeks (target: at most 16 ms): %s\n", middle,
                milliseconds.size(), benchverdict::judge(middle >= 0 && middle <= 16));
}
BENCHMARK(BM_SeekCached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

void BM_StepBackCached(benchmark::State& state) {
    if (!recordingReadable(state)) return;
    auto display = makeDisplay();
    std::mt19937 random(3);
    std::uniform_int_distribution<int> anyFrame(3, frameCount - 1);
    std::vector<double> milliseconds;
    const double residentBefore = residentMB();
    double residentPeak = residentBefore;
    for (auto _ : state) {
        state.PauseTiming();
        const int start = anyFrame(random);
        std::vector<double> untimed;
        if (!timedShow(state, *display, start, untimed)) return;
        state.ResumeTiming();
        for (int back = 1; back <= 3; ++back)
            if (!timedShow(state, *display, start - back, milliseconds)) return;
        residentPeak = std::max(residentPeak, residentMB());
    }
    const double middle = median(milliseconds);
    state.counters["median_ms"] = middle;
    std::printf("step back: median %.1f ms over %zu steps; resident %.1f MB before, %.1f MB at most\n",
                middle, milliseconds.size(), residentBefore, residentPeak);
}
BENCHMARK(BM_StepBackCached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_SeekCold(benchmark::State& state) {
    if (!recordingReadable(state)) return;
    std::mt19937 random(2);
    std::uniform_int_distribution<int> anyFrame(0, frameCount - 1);
    for (auto _ : state) {
        state.PauseTiming();
        auto display = makeDisplay();
        state.ResumeTiming();
        if (!showAndWait(*display, anyFrame(random))) {
            benchverdict::waitRanOut();
            state.SkipWithError("picture never came");
            return;
        }
        state.PauseTiming();
        display.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SeekCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return benchverdict::exitStatus();
}

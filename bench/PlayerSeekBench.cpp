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
//   Converted drag: the knob dragged forward and back over a recording of
//         60 frames a second converted to HLS and played through the
//         reader's local server, two frames a step, at 1920x1080 and at the
//         small rendition's 240x135 (locked); the baseline is the same drag
//         over that recording's movie files, in the same run.
// Each request goes to two displays in turn, the order swapped every time:
// the baseline shows only the full rendition (the way before a lower
// picture stood in), ours the app's way, the small rendition's picture
// first where the full one must be decoded from its key frame. Ours prints
// when its first picture of the frame stood (small or full) and when the
// full one did.
//
// Targets: ours shows a picture of the frame within one display frame
// (median at most 16 ms) and its full picture within it at the 90th
// percentile, for a jump and a drag; the converted drag shows the full
// picture within it at the 90th percentile, forward and back. Each judged target says
// met or missed, and the exit status is non-zero when one is missed, a
// picture never came or the recording could not be made or read. The movie
// files are in the page cache; the recording is kept in the temporary
// folder for later runs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "BenchVerdict.h"
#include "ResidentMemory.h"
#include "framekit/FrameReader.h"
#include "framekit/MovieDecoder.h"
#include "framekit/PlayerCache.h"
#include "moviechunks/HLSConversion.h"
#include "recorder/MultiMovieWriter.h"
#include "recorder/Recorder.h"
#include "recorder/tests/MovieTestSupport.h"
#include "storage/OfflineOperations.h"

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

// Writes the frames into `folder` as the recorder does, in its renditions,
// flushed every 30 frames.
void writeRecording(const std::filesystem::path& folder, int count, const std::function<Frame(int)>& frame) {
    MultiMovieWriter writer(folder, frame(0), Recorder::renditions(width, height));
    for (int i = 0; i < count; ++i) {
        writer.write(frame(i));
        if (i % 30 == 29) writer.flush([](const auto&) {});
    }
    writer.close([] {});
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
    writeRecording(folder, frameCount, frame);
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

std::shared_ptr<FrameDisplay> makeDisplay(FrameReader* reader, const std::vector<std::int64_t>* frames,
                                          std::optional<MovFileResolution> lock) {
    auto display = FrameDisplay::create();
    display->frameReader = reader;
    display->allFrames = [frames]() -> const std::vector<std::int64_t>& { return *frames; };
    display->lockResolution = lock;
    display->setBounds(QRectF(0, 0, 1280, 720));
    return display;
}

std::shared_ptr<FrameDisplay> makeDisplay(Way way) {
    // The baseline's lock keeps the lower renditions out; ours, as the
    // timeline, locks nothing.
    return makeDisplay(setup().reader.get(), &setup().frames,
                       way == Way::baseline ? std::optional(MovFileResolution::high) : std::nullopt);
}

// Milliseconds to the first picture of the requested frame and to its full
// picture; negative when it never came.
struct Shown {
    double first = -1;
    double full = -1;
};

// Requests the frame and handles events until its picture of the `full`
// rendition stands in the display.
Shown showAndWait(FrameDisplay& display, int index, MovFileResolution full = MovFileResolution::high) {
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
            if (frame->resolution() == full) {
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
    MovFileResolution full = MovFileResolution::high;

    // Shows `index` in both displays, the order swapped every other time.
    void show(FrameDisplay& base, FrameDisplay& ours, int index) {
        const bool oursFirstNow = (baseline.size() % 2) == 1;
        Shown o;
        if (oursFirstNow) o = showAndWait(ours, index, full);
        baseline.push_back(showAndWait(base, index, full).full);
        if (!oursFirstNow) o = showAndWait(ours, index, full);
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
        if (!judged) return;
        std::printf("target: %s, a picture of the frame within %.0f ms (median): %s\n", name, targetMs,
                    benchverdict::judge(first >= 0 && first <= targetMs));
        // The small picture standing in first does not count for the full one.
        const double fullP90 = percentile(oursFull, 0.9);
        std::printf("target: %s, the full picture within %.0f ms (p90): %s\n", name, targetMs,
                    benchverdict::judge(fullP90 >= 0 && fullP90 <= targetMs));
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

// A recording of 60 frames a second (so a 6 s segment holds eight of the
// recorder's key-frame groups), 14 s: its movie files in one recordings
// folder, the same recording converted to HLS (movies removed, key packed
// as the offline pass leaves it) in another. Empty when it could not be made.
constexpr int convertedFrameCount = 840;

struct ConvertedRoots {
    std::string movies;
    std::string converted;
};

std::optional<ConvertedRoots> convertedRecordings() {
    const std::filesystem::path root = QDir::tempPath().toStdString() + "/pilvar-bench-player-seek-hls-2";
    const ConvertedRoots roots{(root / "movies").string(), (root / "converted").string()};
    const std::filesystem::path movies = std::filesystem::path(roots.movies) / "rec";
    const std::filesystem::path converted = std::filesystem::path(roots.converted) / "rec";
    const auto renditions = Recorder::renditions(width, height);
    std::error_code error;
    const auto written = [&] {
        if (std::filesystem::file_size(movies / "frames.pts", error) !=
                convertedFrameCount * sizeof(std::int64_t) ||
            !std::filesystem::exists(converted / "converted_to_hls"))
            return false;
        for (const auto& rendition : renditions)
            if (!std::filesystem::exists(movies / rendition.fileName()) ||
                std::filesystem::exists(converted / rendition.fileName()))
                return false;
        return true;
    };
    if (written()) return roots;
    std::filesystem::remove_all(root, error);
    std::filesystem::create_directories(movies.parent_path(), error);
    if (error) return std::nullopt;
    std::printf("recording %d frames at 60 frames a second and converting them...\n", convertedFrameCount);
    std::fflush(stdout);
    const std::int64_t first = 1'765'100'000LL * 600;
    // A page of text-like marks scrolled three pixels a frame under the
    // moving block, so the movie holds what a busy screen gives the
    // encoder (the still desktop alone makes segments a tenth as big).
    QImage page(width, height * 4, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        std::mt19937 marks(7);
        for (int y = 8; y + 12 < page.height(); y += 18)
            for (int x = 8; x + 8 < width; x += 9)
                if (marks() % 6 != 0)
                    painter.fillRect(x, y, 7, 4 + static_cast<int>(marks() % 9), QColor(20, 20, 30));
    }
    const QRect band(0, height / 3, width, height / 2);
    auto frame = [&](int i) {
        Frame f = movietest::makeFrame(width, height, i, first);
        {
            QPainter painter(&f.cgImage);
            painter.drawImage(band.topLeft(), page.copy(0, (i * 3) % (page.height() - band.height()),
                                                        band.width(), band.height()));
        }
        f.absoluteTime = CMTime::make(first + std::int64_t{i} * 10, 600);
        return f;
    };
    writeRecording(movies, convertedFrameCount, frame);
    std::filesystem::create_directories(converted.parent_path(), error);
    std::filesystem::copy(movies, converted, std::filesystem::copy_options::recursive, error);
    if (error) return std::nullopt;
    try {
        const hls::CmdResult result = hls::FFMpeg().mov2hls(converted.string());
        if (result.rc != 0) {
            std::printf("conversion failed: %s\n", result.description().c_str());
            return std::nullopt;
        }
        offline::packHlsKeyFile(Path(converted.string()), std::nullopt);
    } catch (const std::exception& e) {
        std::printf("conversion failed: %s\n", e.what());
        return std::nullopt;
    }
    for (const auto& rendition : renditions) std::filesystem::remove(converted / rendition.fileName(), error);
    return written() ? std::optional(roots) : std::nullopt;
}

struct ConvertedSetup {
    ConvertedSetup() {
        ensureApp();
        const auto roots = convertedRecordings();
        if (!roots) return;
        movies = std::make_unique<FrameReader>(roots->movies, nullptr, true);
        converted = std::make_unique<FrameReader>(roots->converted, nullptr, true);
        frames = movies->currentResult().frames;
    }
    bool readable() const {
        if (!movies || !converted || frames.size() != convertedFrameCount ||
            converted->currentResult().frames != frames)
            return false;
        const auto playlist =
            converted->currentResult().bestPathAndPos(frames.front(), MovFileResolution::high);
        return playlist && isPlaylistAddress(playlist->path);
    }
    std::unique_ptr<FrameReader> movies;
    std::unique_ptr<FrameReader> converted;
    std::vector<std::int64_t> frames;
};

ConvertedSetup& convertedSetup() {
    static ConvertedSetup instance;
    return instance;
}

// Forward and back over 100 frames from random starts, two frames a step,
// the movie files' display beside the playlists' one; both as the timeline
// (unlocked) for the full picture, both locked for the small one.
void convertedDrag(benchmark::State& state, MovFileResolution full) {
    ConvertedSetup& s = convertedSetup();
    std::string label = "converted drag";
    for (const auto& rendition : Recorder::renditions(width, height))
        if (rendition.name == rawValue(full))
            label += " " + std::to_string(rendition.width) + "x" + std::to_string(rendition.height);
    const char* const name = label.c_str();
    if (!s.readable()) {
        std::printf("%s: set-up failed, the converted recording could not be made or read: %s\n", name,
                    benchverdict::judge(false));
        state.SkipWithError("set-up failed");
        return;
    }
    const std::optional<MovFileResolution> lock =
        full == MovFileResolution::high ? std::nullopt : std::optional(full);
    std::mt19937 random(5);
    // Starts near the first segment's end (frame 400), so the drags cross it.
    std::uniform_int_distribution<int> anyStart(300, 500);
    Figures forward, backward;
    forward.full = backward.full = full;
    for (auto _ : state) {
        const int start = anyStart(random);
        auto base = makeDisplay(s.movies.get(), &s.frames, lock);
        auto ours = makeDisplay(s.converted.get(), &s.frames, lock);
        showAndWait(*base, start, full);
        showAndWait(*ours, start, full);
        for (int step = 2; step <= 100; step += 2) forward.show(*base, *ours, start + step);
        for (int step = 98; step >= -100; step -= 2) backward.show(*base, *ours, start + step);
        base.reset();
        ours.reset();
        QCoreApplication::processEvents();
    }
    for (const auto& [way, figures] : {std::pair{"forward", &forward}, std::pair{"backward", &backward}}) {
        const double p90 = percentile(figures->oursFull, 0.9);
        std::printf(
            "%s %s: playlist %.1f ms a step to the full picture (p90 %.1f); baseline (movie file) %.1f ms "
            "(p90 "
            "%.1f); %zu steps\n",
            name, way, percentile(figures->oursFull, 0.5), p90, percentile(figures->baseline, 0.5),
            percentile(figures->baseline, 0.9), figures->baseline.size());
        std::printf("target: %s %s, the full picture within %.0f ms (p90): %s\n", name, way, targetMs,
                    benchverdict::judge(p90 >= 0 && p90 <= targetMs));
    }
}

void BM_ConvertedDrag(benchmark::State& state) {
    convertedDrag(state, MovFileResolution::high);
}
BENCHMARK(BM_ConvertedDrag)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ConvertedDragSmall(benchmark::State& state) {
    convertedDrag(state, MovFileResolution::small);
}
BENCHMARK(BM_ConvertedDragSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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

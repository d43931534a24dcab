// The active-speaker tile facility on a rendered 1920 x 1080 meeting grid
// (four participant tiles with name labels, one framed in green):
//   Detect/<method>/step4     each method on the default 4-pixel sampling grid
//   Detect/best/fullRes       baseline: the same best method on every pixel
//                             (downsample 1), the same tile found
//   ReadName/uncached         baseline: the label strip read by the
//                             recogniser every time
//   ReadName/cached           the same label answered from the pixel cache
// The summary at the end puts each figure beside its baseline from the same
// run. Runs without a display (offscreen rendering).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdio>
#include <map>
#include <string>

#include "BenchErrors.h"
#include "calls/speaker-tile/NameLabelOCR.h"
#include "calls/speaker-tile/TileDetection.h"
#include "calls/speaker-tile/tests/SpeakerTileFixtures.h"

namespace {

namespace gb = mnemix::GreenBoxCore;

std::map<std::string, double>& figures() {
    static std::map<std::string, double> f;
    return f;
}

void ensureApp() {
    static int argc = 1;
    static char name[] = "bench_SpeakerTileBench";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
}

const gb::RGBAImage& grid() {
    static const gb::RGBAImage img = [] {
        ensureApp();
        return speakertile::toRGBA(speakertile::meetingGrid(2).image);
    }();
    return img;
}

void detect(benchmark::State& state, gb::Method method, std::int64_t downsample) {
    gb::Options opts;
    opts.downsample = downsample;
    std::optional<gb::Box> box;
    for (auto _ : state) {
        box = gb::detect(grid(), method, opts);
        benchmark::DoNotOptimize(box);
    }
    if (!box) state.SkipWithError("no tile found");
}

// The mean wall time per iteration, kept for the summary.
class Keep : public benchverdict::ErrorCountingReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.iterations > 0)
                figures()[run.benchmark_name()] = run.GetAdjustedRealTime();  // in the run's unit, ms
        ErrorCountingReporter::ReportRuns(runs);
    }
};

void readName(benchmark::State& state, bool cached) {
    const auto box = gb::detect(grid(), gb::Method::best, gb::Options());
    if (!box) {
        state.SkipWithError("no tile found");
        return;
    }
    gb::Options opts;
    opts.ocrCache = cached;
    // The cached reading starts with the label known, as on every frame
    // after the first one of a speaker.
    if (cached) gb::ocrName(grid(), *box, 8, false, opts);
    std::optional<std::string> name;
    for (auto _ : state) {
        name = gb::ocrName(grid(), *box, 8, false, opts);
        benchmark::DoNotOptimize(name);
    }
    if (name != "Carol White") state.SkipWithError("the label was misread");
}

}  // namespace

BENCHMARK_CAPTURE(detect, best_step4, gb::Method::best, 4)
    ->Name("Detect/best/step4")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, best_fullRes, gb::Method::best, 1)
    ->Name("Detect/best/fullRes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, border_step4, gb::Method::border, 4)
    ->Name("Detect/border/step4")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, component_step4, gb::Method::component, 4)
    ->Name("Detect/component/step4")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(detect, corner_step4, gb::Method::corner, 4)
    ->Name("Detect/corner/step4")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readName, uncached, false)->Name("ReadName/uncached")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readName, cached, true)->Name("ReadName/cached")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    Keep reporter;
    return benchverdict::runBenchmarks(argc, argv, reporter, [] {
        auto& f = figures();
        auto line = [&](const char* ours, const char* baseline) {
            const auto o = f.find(ours), b = f.find(baseline);
            if (o == f.end() || b == f.end() || o->second <= 0) return;
            std::printf("%-24s %10.3f ms   %-22s %10.3f ms   %6.1fx faster\n", ours, o->second, baseline,
                        b->second, b->second / o->second);
        };
        std::printf("\n");
        line("Detect/best/step4", "Detect/best/fullRes");
        line("ReadName/cached", "ReadName/uncached");
    });
}

// One frame's capture work on a 1920x1080 display (run it under Xvfb):
// the root grab over MIT-SHM and over GetImage, and a grab plus the
// composition that blanks a dropped window and repaints the kept window
// behind it from its own image; and one whole grab of the frame grabber
// (window list read twice, pointer, grab, composition, frame).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>

#include "BenchErrors.h"
#include "platform/x11/ScreenCapture.h"
#include "recorder/FrameGrabber.h"

namespace {

using platform::FrameWindow;
using platform::ScreenCapturer;

void grab(benchmark::State& state, ScreenCapturer::Transport transport) {
    ScreenCapturer capturer(platform::XConnection::shared(), transport);
    if (!capturer.grab() || capturer.transport() != transport) {
        state.SkipWithError("no display, or the transport is not available");
        return;
    }
    for (auto _ : state) {
        auto image = capturer.grab();
        benchmark::DoNotOptimize(image->constBits());
    }
}

void BM_GrabRootSharedMemory(benchmark::State& state) {
    grab(state, ScreenCapturer::Transport::sharedMemory);
}

void BM_GrabRootGetImage(benchmark::State& state) {
    grab(state, ScreenCapturer::Transport::getImage);
}

void BM_GrabAndCompose(benchmark::State& state) {
    ScreenCapturer capturer;
    if (!capturer.grab()) {
        state.SkipWithError("no display");
        return;
    }
    // Front to back: a kept window over a dropped one over a kept one, as
    // when a private browser window lies between two allowed windows.
    const std::vector<FrameWindow> windows = {
        {1, QRect(900, 300, 700, 500), true},
        {2, QRect(400, 200, 900, 700), false},
        {3, QRect(100, 100, 1000, 800), true},
    };
    QImage behind(1000, 800, QImage::Format_RGB32);
    behind.fill(Qt::darkCyan);
    for (auto _ : state) {
        auto image = capturer.grab();
        platform::composeFrame(*image, windows, [&](std::uint32_t) { return behind; });
        benchmark::DoNotOptimize(image->constBits());
    }
}

void BM_FrameGrabberScreenshot(benchmark::State& state) {
    // The grabber's timer lives on the main thread's Qt event loop.
    static int argc = 1;
    static char name[] = "bench_GrabBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // The display's window list stands in for the window monitor, which
    // needs the accessibility bus.
    std::vector<platform::CGWindow> last;
    mnemix::ScreenShotSources sources = mnemix::ScreenShotSources::display();
    sources.refreshWindows = [&] {
        auto now = platform::CGWindow::onScreen();
        const bool changed = now != last;
        last = std::move(now);
        return changed;
    };
    sources.visibleWindows = [&] { return last; };
    mnemix::FrameGrabberServices services;
    services.recordScreen = [] { return true; };
    services.screenShot = sources;
    auto grabber = mnemix::FrameGrabber::create(3600, services);
    grabber->isRunning = true;
    if (!grabber->screenshot()) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        auto frame = grabber->screenshot();
        benchmark::DoNotOptimize(frame->cgImage.constBits());
    }
}

}  // namespace

BENCHMARK(BM_FrameGrabberScreenshot)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabRootSharedMemory)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabRootGetImage)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabAndCompose)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return benchverdict::runBenchmarks(argc, argv);
}

// One frame's capture work on a 1920x1080 display (run it under Xvfb):
// the root grab over MIT-SHM and over GetImage, and a grab plus the
// composition that blanks a dropped window and repaints the kept window
// behind it from its own image.
#include <benchmark/benchmark.h>

#include <QImage>

#include "platform/x11/ScreenCapture.h"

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

}  // namespace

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

// Compression cost of the recorder's renditions on a desktop-like 1920x1080
// sequence: typing in an editor, scrolling a long page, and a short "video"
// (a moving, changing block). Per rendition: CPU ms per frame (conversion
// from BGRA, scaling and encoding, one thread) and compressed bytes per frame
// over whole key-frame groups. Targets for the sequence: all three
// renditions together under 70 ms per frame, the full rendition under 12 KB
// per frame on average.
#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <ctime>
#include <vector>

#include "recorder/FrameCompressor.h"

namespace {

using mnemix::EncodedSample;
using mnemix::Frame;
using mnemix::FrameCompressor;
using mnemix::FrameCompressorDelegate;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int sequenceLength = 150;  // three key-frame groups

const char* const words[] = {"recording", "memory",  "window", "compress", "fragment", "movie",
                             "keyframe",  "desktop", "scroll", "editor",   "typing",   "search"};

QImage desktopFrame(int index) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter p(&image);
    // Top bar and a side panel that never change.
    p.fillRect(0, 0, width, 28, QColor(45, 45, 55));
    p.fillRect(0, 28, 260, height - 28, QColor(230, 232, 238));
    const int phase = index / 50;  // 0 typing, 1 scrolling, 2 video
    // Text drawn as glyph boxes of a monospaced 9x16 font: without a GUI
    // application there are no fonts.
    struct Painter {
        QPainter& p;
        void drawText(int x, int baseline, const QString& text) {
            for (int i = 0; i < text.size(); ++i) {
                const int c = text[i].unicode();
                if (c == ' ') continue;
                const int top = baseline - 12 + (c % 3);
                p.fillRect(x + i * 9 + 1, top, 7, 12 - (c % 3), QColor(20, 20, 20));
                p.fillRect(x + i * 9 + 2 + (c % 4), top + 2, 2, 6, QColor(250, 250, 250));
            }
        }
    } text{p};
    auto line = [](int n) {
        QString s = QString("%1  ").arg(n, 4);
        for (int w = 0; w < 9; ++w) s += QString(words[(n * 7 + w * 3) % 12]) + " ";
        return s;
    };
    if (phase == 0) {
        // An editor: 40 lines, the last one growing by a few characters.
        for (int n = 0; n < 40; ++n) text.drawText(280, 60 + n * 22, line(n));
        const QString typed = line(40).left(6 + (index % 50) * 2);
        text.drawText(280, 60 + 40 * 22, typed);
    } else if (phase == 1) {
        // A long page scrolled by 22 pixels a frame.
        const int offset = (index - 50) * 22;
        for (int n = 0; n < 50; ++n) text.drawText(280, 60 + n * 22 - offset % 22, line(n + offset / 22));
    } else {
        // Text around a 640x360 moving picture.
        for (int n = 0; n < 40; ++n) text.drawText(280, 60 + n * 22, line(n));
        const int t = index - 100;
        for (int y = 0; y < 360; y += 8)
            for (int x = 0; x < 640; x += 8)
                p.fillRect(900 + x, 300 + y, 8, 8,
                           QColor::fromHsv((x + y + t * 9) % 360, 180, 120 + (x * t) % 120));
    }
    return image;
}

const std::vector<Frame>& sequence() {
    static const std::vector<Frame> frames = [] {
        std::vector<Frame> out;
        for (int i = 0; i < sequenceLength; ++i) {
            Frame f;
            f.cgImage = desktopFrame(i);
            f.absoluteTime = mnemix::CMTime::make(1'765'000'000LL * 600 + i * 600, 600);
            f.config = {width, height, "sRGB"};
            out.push_back(std::move(f));
        }
        return out;
    }();
    return frames;
}

struct ByteCounter : FrameCompressorDelegate {
    std::int64_t bytes = 0;
    std::int64_t samples = 0;
    void write(const std::optional<EncodedSample>& s) override {
        if (!s) return;
        bytes += static_cast<std::int64_t>(s->data.size());
        ++samples;
    }
};

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Encodes the whole sequence once per iteration into the given renditions.
void encodeSequence(benchmark::State& state, const std::vector<std::pair<int, int>>& renditions) {
    const auto& frames = sequence();
    double cpuMs = 0;
    std::int64_t bytesFull = 0;
    std::int64_t bytesAll = 0;
    std::int64_t frameCount = 0;
    std::string encoder;
    for (auto _ : state) {
        std::vector<std::unique_ptr<FrameCompressor>> compressors;
        std::vector<std::unique_ptr<ByteCounter>> counters;
        for (auto [w, h] : renditions) {
            compressors.push_back(std::make_unique<FrameCompressor>(w, h, "sRGB"));
            counters.push_back(std::make_unique<ByteCounter>());
            compressors.back()->setDelegate(counters.back().get());
        }
        encoder = compressors.front()->compressorId();
        const double start = threadCpuMs();
        for (const auto& frame : frames)
            for (auto& c : compressors) c->compress(frame);
        for (auto& c : compressors) c->flush();
        cpuMs += threadCpuMs() - start;
        bytesFull += counters.front()->bytes;
        for (auto& c : counters) bytesAll += c->bytes;
        frameCount += static_cast<std::int64_t>(frames.size());
    }
    state.counters["cpu_ms_per_frame"] = cpuMs / static_cast<double>(frameCount);
    state.counters["first_rendition_bytes_per_frame"] =
        static_cast<double>(bytesFull) / static_cast<double>(frameCount);
    state.counters["all_renditions_bytes_per_frame"] =
        static_cast<double>(bytesAll) / static_cast<double>(frameCount);
    state.SetLabel(encoder + "; OCR words kept: n/a (OCR not built yet)");
}

void BM_RenditionHigh(benchmark::State& state) {
    encodeSequence(state, {{1920, 1080}});
}
void BM_RenditionHalf(benchmark::State& state) {
    encodeSequence(state, {{960, 540}});
}
void BM_RenditionSmall(benchmark::State& state) {
    encodeSequence(state, {{480, 270}});
}
void BM_AllThreeRenditions(benchmark::State& state) {
    encodeSequence(state, {{1920, 1080}, {960, 540}, {480, 270}});
}

BENCHMARK(BM_RenditionHigh)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RenditionHalf)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RenditionSmall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AllThreeRenditions)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Cost and quality of the recorder's renditions on a desktop-like 1920x1080
// sequence: typing in an editor, scrolling a long page, and a short video (a
// moving, changing picture beside text). Per rendition, written as a real
// movie: CPU ms per frame (conversion from BGRA, scaling, encoding, muxing;
// one encoder thread), movie bytes per frame, and OCR recall: of the words
// Tesseract reads on the original frame scaled to the rendition (as the
// compressor scales it), the share it still reads on the decoded frame. OCR
// runs on every 10th frame to keep the run short. Targets for the sequence:
// all three renditions together under 70 ms per frame, the full rendition
// under 12 KB per frame, recall at least 95%. Also the per-frame cost of the
// Display P3 conversion. Runs without a display (offscreen fonts).
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ocr/TextRecognizer.h"
#include "recorder/DisplayP3.h"
#include "recorder/MovieWriter.h"
#include "recorder/MultiMovieWriter.h"
#include "recorder/tests/MovieTestSupport.h"

namespace {

using mnemix::Frame;
using mnemix::MovieWriter;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int sequenceLength = 150;  // three key-frame groups
constexpr int ocrStep = 10;          // OCR on frames 0, 10, 20 ...
constexpr int flushEvery = 30;       // frames between the recorder's flushes

const char* const words[] = {"recording", "memory",  "window", "compress", "fragment", "movie",
                             "keyframe",  "desktop", "scroll", "editor",   "typing",   "search"};

void ensureApp() {
    static int argc = 1;
    static char name[] = "bench_MovieWriterBench";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
}

QImage desktopFrame(int index) {
    ensureApp();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter p(&image);
    // Top bar and a side panel that never change.
    p.fillRect(0, 0, width, 28, QColor(45, 45, 55));
    p.fillRect(0, 28, 260, height - 28, QColor(230, 232, 238));
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(QColor(20, 20, 20));
    auto line = [](int n) {
        QString s = QString("%1  ").arg(n, 4);
        for (int w = 0; w < 9; ++w) s += QString(words[(n * 7 + w * 3) % 12]) + " ";
        return s;
    };
    const int phase = index / 50;  // 0 typing, 1 scrolling, 2 video
    if (phase == 0) {
        // An editor: 40 lines, the last one growing by a few characters.
        for (int n = 0; n < 40; ++n) p.drawText(280, 60 + n * 22, line(n));
        p.drawText(280, 60 + 40 * 22, line(40).left(6 + (index % 50) * 2));
    } else if (phase == 1) {
        // A long page scrolled by 22 pixels a frame.
        const int offset = (index - 50) * 22;
        for (int n = 0; n < 50; ++n) p.drawText(280, 60 + n * 22 - offset % 22, line(n + offset / 22));
    } else {
        // Text around a 640x360 moving picture.
        for (int n = 0; n < 40; ++n) p.drawText(280, 60 + n * 22, line(n));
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
            // 1/60 s apart: one recording bracket for the whole sequence.
            f.absoluteTime = mnemix::CMTime::make(1'765'000'000LL * 600 + i * 10, 600);
            f.config = {width, height, "sRGB"};
            out.push_back(std::move(f));
        }
        return out;
    }();
    return frames;
}

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Lower-case words of letters and digits, with their counts.
std::map<std::string, int> wordsRead(mnemix::TextRecognizer& ocr, const QImage& image) {
    std::map<std::string, int> out;
    std::string word;
    for (const auto& line : ocr.detectText(image)) {
        for (char c : line.text + " ") {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            } else if (!word.empty()) {
                ++out[word];
                word.clear();
            }
        }
    }
    return out;
}

// The original at the rendition's size, scaled like the compressor scales
// (area averaging): the reference then differs from the decoded frame by
// what coding loses, not by another scaler.
QImage areaScaled(const QImage& image, int w, int h) {
    SwsContext* scaler = sws_getContext(image.width(), image.height(), AV_PIX_FMT_BGR0, w, h, AV_PIX_FMT_BGR0,
                                        SWS_AREA, nullptr, nullptr, nullptr);
    // swscale writes whole blocks of pixels: room to spare past each row.
    QImage padded((w + 31) & ~31, h + 1, QImage::Format_RGB32);
    const std::uint8_t* src[1] = {image.constBits()};
    const int srcStride[1] = {static_cast<int>(image.bytesPerLine())};
    std::uint8_t* dst[1] = {padded.bits()};
    const int dstStride[1] = {static_cast<int>(padded.bytesPerLine())};
    sws_scale(scaler, src, srcStride, 0, image.height(), dst, dstStride);
    sws_freeContext(scaler);
    return padded.copy(0, 0, w, h);
}

struct Figures {
    double cpuMsPerFrame = 0;
    double bytesPerFrame = 0;
    int wordsOnOriginal = 0;
    int wordsKept = 0;
    int framesRead = 0;
    std::string encoder;
};

std::map<std::string, Figures>& figures() {
    static std::map<std::string, Figures> f;
    return f;
}

// Writes the sequence into one rendition's movie as the recorder does
// (flushing every 30 frames), then reads the sampled frames back.
void rendition(benchmark::State& state, const std::string& name, int w, int h) {
    const auto& frames = sequence();
    Figures f;
    for (auto _ : state) {
        QTemporaryDir dir;
        const MovieWriter::Config config{w, h, name};
        const std::filesystem::path path =
            dir.filePath(QString::fromStdString(config.fileName())).toStdString();
        {
            MovieWriter writer(path, frames.front().config, config);
            f.encoder = writer.frameCompressor().compressorId();
            const double start = processCpuMs();
            for (int i = 0; i < sequenceLength; ++i) {
                writer.frameCompressor().compress(frames[i]);
                if ((i + 1) % flushEvery == 0) writer.flush({});
            }
            writer.close({});
            f.cpuMsPerFrame = (processCpuMs() - start) / sequenceLength;
        }
        f.bytesPerFrame = static_cast<double>(std::filesystem::file_size(path)) / sequenceLength;

        state.PauseTiming();
        const auto decoded = movietest::readMovie(path, ocrStep);
        mnemix::TesseractRecognizer ocr;
        f.wordsOnOriginal = f.wordsKept = f.framesRead = 0;
        for (std::size_t k = 0; k < decoded.images.size(); ++k) {
            const QImage& original = frames[k * ocrStep].cgImage;
            const QImage reference = original.size() == QSize(w, h) ? original : areaScaled(original, w, h);
            auto want = wordsRead(ocr, reference);
            const auto got = wordsRead(ocr, decoded.images[k]);
            for (const auto& [word, count] : want) {
                f.wordsOnOriginal += count;
                const auto it = got.find(word);
                if (it != got.end()) f.wordsKept += std::min(count, it->second);
            }
            ++f.framesRead;
        }
        state.ResumeTiming();
    }
    state.counters["cpu_ms_per_frame"] = f.cpuMsPerFrame;
    state.counters["bytes_per_frame"] = f.bytesPerFrame;
    state.counters["ocr_recall"] =
        f.wordsOnOriginal ? static_cast<double>(f.wordsKept) / f.wordsOnOriginal : 0.0;
    state.SetLabel(f.encoder);
    figures()[name] = f;
}

void BM_RenditionHigh(benchmark::State& state) {
    rendition(state, "high", 1920, 1080);
}
void BM_RenditionHalf(benchmark::State& state) {
    rendition(state, "half", 960, 540);
}
void BM_RenditionSmall(benchmark::State& state) {
    rendition(state, "small", 250, 140);
}

// The three renditions as the recorder writes them: one writer group,
// flushed every 30 frames and closed, side files included.
void BM_AllThreeRenditions(benchmark::State& state) {
    const auto& frames = sequence();
    double cpuMs = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.filePath("group").toStdString();
        const double start = processCpuMs();
        mnemix::MultiMovieWriter group(folder, frames.front(),
                                       {{1920, 1080, "high"}, {960, 540, "half"}, {250, 140, "small"}});
        for (int i = 0; i < sequenceLength; ++i) {
            group.write(frames[i]);
            if ((i + 1) % flushEvery == 0) group.flush({});
        }
        group.close({});
        cpuMs += processCpuMs() - start;
    }
    const double perFrame = cpuMs / static_cast<double>(state.iterations() * sequenceLength);
    state.counters["cpu_ms_per_frame"] = perFrame;
    figures()["all three"].cpuMsPerFrame = perFrame;
}

// What "ENABLE_DISPLAY_P3" adds per frame: one conversion of the full frame,
// shared by the renditions.
void BM_DisplayP3Conversion(benchmark::State& state) {
    const auto& frames = sequence();
    double cpuMs = 0;
    std::int64_t count = 0;
    for (auto _ : state) {
        const double start = processCpuMs();
        for (int i = 0; i < sequenceLength; i += ocrStep) {
            const QImage p3 = mnemix::displayp3::fromSRGB(frames[i].cgImage);
            benchmark::DoNotOptimize(p3.constBits());
            ++count;
        }
        cpuMs += processCpuMs() - start;
    }
    const double perFrame = cpuMs / static_cast<double>(count);
    state.counters["cpu_ms_per_frame"] = perFrame;
    figures()["display p3"].cpuMsPerFrame = perFrame;
}

BENCHMARK(BM_RenditionHigh)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RenditionHalf)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RenditionSmall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AllThreeRenditions)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DisplayP3Conversion)->Unit(benchmark::kMillisecond)->Iterations(3);

// Printed after the runs: the figures against their targets.
struct Summary {
    Summary() { figures(); }  // made first, so it is still there below
    ~Summary() {
        auto& all = figures();
        std::printf("\nSequence of %d frames at %dx%d; OCR on every %dth frame.\n", sequenceLength, width,
                    height, ocrStep);
        for (const char* name : {"high", "half", "small"}) {
            const auto it = all.find(name);
            if (it == all.end()) continue;
            const Figures& f = it->second;
            std::printf("%-6s %-34s %6.1f ms CPU/frame %8.0f bytes/frame  OCR: %d words on %d frames, ", name,
                        f.encoder.c_str(), f.cpuMsPerFrame, f.bytesPerFrame, f.wordsOnOriginal, f.framesRead);
            if (f.wordsOnOriginal > 0)
                std::printf("%.1f%% kept (target >= 95%%)\n", 100.0 * f.wordsKept / f.wordsOnOriginal);
            else
                std::printf("none read on the original, recall n/a\n");
        }
        if (const auto it = all.find("high"); it != all.end())
            std::printf("high rendition %.1f KB/frame (target < 12 KB)\n", it->second.bytesPerFrame / 1024);
        if (const auto it = all.find("all three"); it != all.end())
            std::printf("all three renditions %.1f ms CPU/frame (target < 70 ms)\n",
                        it->second.cpuMsPerFrame);
        if (const auto it = all.find("display p3"); it != all.end())
            std::printf("Display P3 conversion %.1f ms CPU/frame\n", it->second.cpuMsPerFrame);
    }
} summary;

}  // namespace

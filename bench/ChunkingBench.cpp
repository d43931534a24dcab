// Throughput of cutting a recording movie into chunks, in frames per second,
// beside `ffmpeg -c copy` remuxing the same movie in the same run (the floor
// for any packet copy: one demux, one mux). The movie is written by the
// recorder's own movie writers: 1800 desktop-like frames at 1920x1080, one
// second apart, each with a changing noisy picture in a corner so packets
// have the size of a busy screen, as the high rendition of a recording
// folder. Measured:
//   FrameChunker            2 MB chunks as the chunk task cuts them
//   FrameChunkerVerified    the same, each chunk checked by the verifier
//   FrameUnchunker          the chunks joined back into a recording movie
//   FFmpegCopy              /usr/bin/ffmpeg -c copy of the movie into a MOV
// All wall-clock time (ffmpeg runs as a child process).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "BenchErrors.h"
#include "moviechunks/FrameChunker.h"
#include "moviechunks/FrameUnchunker.h"
#include "recorder/MultiMovieWriter.h"
#include "recorder/tests/MovieTestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frameCount = 1800;

// A desktop-like frame with a 480x270 noisy picture that changes each frame.
mnemix::Frame busyFrame(int index) {
    mnemix::Frame frame = movietest::makeFrame(width, height, index);
    std::mt19937 random(static_cast<unsigned>(index));
    for (int y = 0; y < 270; ++y) {
        auto* line = reinterpret_cast<QRgb*>(frame.cgImage.scanLine(height - 300 + y));
        for (int x = 0; x < 480; ++x) {
            const auto v = random();
            line[width - 520 + x] = qRgb(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff);
        }
    }
    return frame;
}

// A recording folder written once for the run.
struct Recording {
    QTemporaryDir dir;
    fs::path folder;
    fs::path movie;
    Recording() {
        folder = fs::path(dir.path().toStdString()) / "2025.12.06-05.46.40.0000";
        const std::vector<mnemix::MovieWriter::Config> configs{{width, height, "high"}};
        mnemix::MultiMovieWriter writer(folder, busyFrame(0), configs);
        for (int i = 0; i < frameCount; ++i) {
            writer.write(busyFrame(i));
            if (i % 30 == 29) writer.flush([](const auto&) {});
        }
        writer.close([] {});
        movie = folder / configs.front().fileName();
    }
};

const Recording& recording() {
    static const Recording r;
    return r;
}

// Sends standard output to /dev/null while it lives: the verifier and the
// joiner print a line per frame.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

void setRate(benchmark::State& state) {
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frameCount) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["MB"] = static_cast<double>(fs::file_size(recording().movie)) / 1'048'576.0;
}

void chunk(benchmark::State& state, bool verify) {
    const auto& r = recording();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir out;
        state.ResumeTiming();
        mnemix::FrameChunker(r.movie, out.path().toStdString(), false, 2, false, verify).process();
    }
    setRate(state);
}

void BM_FrameChunker(benchmark::State& state) {
    chunk(state, false);
}
BENCHMARK(BM_FrameChunker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameChunkerVerified(benchmark::State& state) {
    const QuietStdout quiet;
    chunk(state, true);
}
BENCHMARK(BM_FrameChunkerVerified)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameUnchunker(benchmark::State& state) {
    const auto& r = recording();
    QTemporaryDir chunks;
    mnemix::FrameChunker(r.movie, chunks.path().toStdString(), false, 2, false, false).process();
    const QuietStdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir target;
        fs::copy_file(r.folder / "frames.pts", fs::path(target.path().toStdString()) / "frames.pts");
        state.ResumeTiming();
        mnemix::FrameUnchunker(chunks.path().toStdString(), target.path().toStdString(), false, false, false)
            .process();
    }
    setRate(state);
}
BENCHMARK(BM_FrameUnchunker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FFmpegCopy(benchmark::State& state) {
    const auto& r = recording();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir out;
        const QString target = out.filePath("copy.mov");
        state.ResumeTiming();
        QProcess ffmpeg;
        ffmpeg.start("/usr/bin/ffmpeg",
                     {"-v", "error", "-nostdin", "-y", "-i", QString::fromStdString(r.movie.string()), "-c",
                      "copy", "-f", "mov", target});
        if (!ffmpeg.waitForFinished(600'000) || ffmpeg.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    setRate(state);
}
BENCHMARK(BM_FFmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return benchverdict::runBenchmarks(argc, argv);
}

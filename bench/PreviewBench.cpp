// Frame previews while scrubbing, over a recording of the last ten minutes
// (one 1920 x 1080 frame every 2 s in the high rendition and a 480 x 270
// small one, as the recorder writes them). Each step of the scrub asks the
// progressive loader for the frame at a random place and times:
//   low   the request to the small picture delivered on the main thread;
//   full  the request to the full-resolution picture.
// Beside it, in the same run and for the same frames:
//   direct  the full-resolution frame alone through the shared asynchronous
//           generators (the path without a small picture first);
//   ffmpeg  `ffmpeg` extracting the frame from the high movie, one command
//           each, as the baseline of decoding one frame from scratch.
//
//   bench_PreviewBench [--steps 40]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "BenchRecording.h"
#include "framekit/FrameReader.h"
#include "frames/AVImageGenerator.h"
#include "frames/FrameProvider.h"
#include "timeline/preview/ProgressiveFramePreviewLoader.h"

using namespace tavrinox;
using mnemix::MovFileResolution;

namespace {

constexpr int frameCount = 300;
constexpr int width = 1920;
constexpr int height = 1080;

double percentile90(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 9 / 10)];
}

double elapsedMs(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int steps = 40;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--steps") == 0) steps = std::atoi(argv[i + 1]);
    QTemporaryDir dir;
    std::printf("recording %d frames...\n", frameCount);
    std::fflush(stdout);
    const std::string recordings =
        benchrecording::recordLastTenMinutes(dir.path().toStdString(), frameCount, width, height,
                                             {{width, height, "high"}, {width / 4, height / 4, "small"}});
    mnemix::FrameReader reader(recordings, nullptr, true);
    const auto frames = reader.currentResult().frames;
    if (frames.size() != frameCount) {
        std::fprintf(stderr, "the recording reads as %zu frames\n", frames.size());
        return 1;
    }

    ProgressiveFramePreviewLoader::Environment environment;
    environment.makeFrameProvider = [&reader](QObject* parent) {
        return new FrameProviderAsync(reader, parent);
    };
    ProgressiveFramePreviewLoader loader(environment);

    std::mt19937 random(11);
    std::uniform_int_distribution<int> anywhere(0, frameCount - 1);
    std::vector<int> scrubbed;
    for (int i = 0; i < steps; ++i) scrubbed.push_back(anywhere(random));

    std::vector<double> low;
    std::vector<double> full;
    for (int index : scrubbed) {
        const std::int64_t frame = frames[index];
        const auto date = mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(frame) / 600.0);
        double lowAt = -1;
        double fullAt = -1;
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        loader.loadPreview(
            "scrub-" + std::to_string(frame), date, std::nullopt,
            [&](const QImage&, MovFileResolution resolution) {
                (resolution == MovFileResolution::high ? fullAt : lowAt) = elapsedMs(clock);
            },
            [&] { done = true; });
        while (!done && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (lowAt >= 0) low.push_back(lowAt);
        if (fullAt >= 0) full.push_back(fullAt);
    }

    // The same frames: the full frame alone through the same generators,
    // and ffmpeg extracting it from the high movie, one command each.
    FrameProviderAsync provider(reader);
    std::vector<double> direct;
    std::vector<double> ffmpegTimes;
    for (int index : scrubbed) {
        const auto movie =
            provider.movieFrame(mnemix::CMTime::make(frames[index], 600), MovFileResolution::high);
        if (!movie) continue;
        QElapsedTimer clock;
        clock.start();
        const QImage image =
            AVImageGeneratorCacheAsync::shared().generator(movie->fileURL)->request(movie->pts);
        if (!image.isNull()) direct.push_back(elapsedMs(clock));
        clock.restart();
        QProcess p;
        p.start("ffmpeg", {"-loglevel", "error", "-y", "-ss", QString::number(movie->pts.seconds(), 'f', 4),
                           "-i", movie->fileURL.toLocalFile(), "-frames:v", "1", dir.filePath("ffmpeg.png")});
        if (p.waitForFinished(60000) && p.exitCode() == 0) ffmpegTimes.push_back(elapsedMs(clock));
    }

    std::printf("frame previews while scrubbing, %d frames of %dx%d (small %dx%d), %d steps\n", frameCount,
                width, height, width / 4, height / 4, steps);
    std::printf("request to small picture:          %8.1f ms median, %8.1f ms p90 (%zu)\n",
                benchrecording::median(low), percentile90(low), low.size());
    std::printf("request to full picture:           %8.1f ms median, %8.1f ms p90 (%zu)\n",
                benchrecording::median(full), percentile90(full), full.size());
    std::printf("full frame alone, same generators: %8.1f ms median, %8.1f ms p90 (%zu)\n",
                benchrecording::median(direct), percentile90(direct), direct.size());
    std::printf("ffmpeg, one frame from scratch:    %8.1f ms median, %8.1f ms p90 (%zu)\n",
                benchrecording::median(ffmpegTimes), percentile90(ffmpegTimes), ffmpegTimes.size());
    return !low.empty() && !full.empty() ? 0 : 1;
}

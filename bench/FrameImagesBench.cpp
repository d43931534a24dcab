// Thumbnails of a day: one frame image every ten minutes of a recorded day
// (144 PNGs out of 24 hourly movie chunks), taken through the frame-image
// providers as search results and tag lists ask for them, beside `ffmpeg`
// extracting the same frames one command per image, in the same run.
//
//   bench_FrameImagesBench [--movies 24] [--perMovie 6]
//
// The chunks are made first with ffmpeg (1280 x 720, one frame a minute,
// a key frame every 50 frames, timescale 600, as the recorder writes them).
// Our side gathers all requests of a tick per movie and walks each movie
// forwards once; ffmpeg opens the movie and seeks for every image. The
// ratio between the two holds on a noisy machine where absolute rates do not.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frames/AVImageGenerator.h"

using namespace tavrinox;

namespace {

bool run(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", args);
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

struct Wanted {
    QString movie;
    std::int64_t pts;  // ticks of 1/600 s
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int movies = 24;
    int perMovie = 6;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--movies") == 0) movies = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--perMovie") == 0) perMovie = std::atoi(argv[i + 1]);
    }
    QTemporaryDir dir;
    std::vector<Wanted> wanted;
    std::printf("making %d movie chunks...\n", movies);
    std::fflush(stdout);
    for (int m = 0; m < movies; ++m) {
        const QString folder = dir.path() + QString("/2026.12.17-%1.00.00.0000").arg(m, 2, 10, QChar('0'));
        QDir().mkpath(folder);
        const QString movie = folder + "/high-0.mp4";
        if (!run({"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  QString("testsrc2=size=1280x720:rate=1:duration=60"), "-c:v", "libx264", "-preset",
                  "superfast", "-g", "50", "-pix_fmt", "yuv420p", "-video_track_timescale", "600", movie})) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(movie));
            return 1;
        }
        // Every ten minutes of the hour: frames 0, 10, 20 ... of the chunk's minutes.
        for (int k = 0; k < perMovie; ++k)
            wanted.push_back({movie, static_cast<std::int64_t>(k * 10 + 5) * 600});
    }

    // Ours: every provider asks at once, as a list of thumbnails does.
    QElapsedTimer ours;
    ours.start();
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    {
        std::vector<std::unique_ptr<AVFileImageDataProvider>> providers;
        for (const auto& w : wanted) {
            providers.push_back(std::make_unique<AVFileImageDataProvider>(QUrl::fromLocalFile(w.movie),
                                                                          mnemix::CMTime::make(w.pts, 600)));
            providers.back()->data([&](AVFileImageDataProvider::Result result) {
                if (!std::holds_alternative<QByteArray>(result)) ++failed;
                ++answered;
            });
        }
        while (answered < static_cast<int>(wanted.size()))
            app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const double oursSeconds = ours.nsecsElapsed() / 1e9;

    // ffmpeg: one exact extraction per image.
    QElapsedTimer theirs;
    theirs.start();
    int ffmpegFailed = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& w = wanted[i];
        const QString out = dir.path() + QString("/ffmpeg-%1.png").arg(i);
        if (!run({"-loglevel", "error", "-y", "-ss", QString::number(w.pts / 600.0, 'f', 3), "-i", w.movie,
                  "-frames:v", "1", out}))
            ++ffmpegFailed;
    }
    const double theirsSeconds = theirs.nsecsElapsed() / 1e9;

    const double n = static_cast<double>(wanted.size());
    std::printf("%zu thumbnails of %d movies (%d failed ours, %d failed ffmpeg)\n", wanted.size(), movies,
                failed.load(), ffmpegFailed);
    std::printf("providers: %8.1f images/s  (%.2f s)\n", n / oursSeconds, oursSeconds);
    std::printf("ffmpeg:    %8.1f images/s  (%.2f s)\n", n / theirsSeconds, theirsSeconds);
    std::printf("ratio providers/ffmpeg: %.2f\n", theirsSeconds / oursSeconds);
    return failed == 0 && ffmpegFailed == 0 ? 0 : 1;
}

// Opening the timeline and moving its slider, up to the frame painted in the
// player, over a recording of the last ten minutes (one 1920 x 1080 frame
// every 2 s, high rendition, as the recorder writes it):
//   cold   the first launch of the process: the view, the player and the
//          movie's decoder are made;
//   warm   later launches of the same window within 45 minutes (quit, the
//          recorder writes a frame, launch again): the timeline stands on
//          the frame it left, painted while its movie grew;
//   reset  launches after the 45 minutes (the state reset run at once):
//          the newest frame the recorder wrote since the quit, painted;
//   slider a click on the slider's scale at a random place, to the frame
//          at that place painted.
// Beside it, in the same run: `ffmpeg` extracting the same frames one
// command each, as the baseline of decoding one frame from scratch.
//
//   bench_TimelineOpenBench [--warm 10] [--moves 30]
//
// Targets: a warm open within one display frame (median at most 16 ms); a
// cold open and an open after the reset within 250 ms (median). Each is judged met or missed, and the exit
// status is non-zero when one is missed, a paint never came or the
// recording does not read back.
//
// Needs an X display (run it under tests/rig/run --labels display).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <vector>

#include "../app/tests/NoDesktopPolicy.h"
#include "BenchRecording.h"
#include "BenchVerdict.h"
#include "LibraryHooks.h"
#include "config/AppConfig.h"
#include "dock/DockModeManager.h"
#include "framekit/RecorderCommunicable.h"
#include "platform/UserDefaults.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/window/MnemixModeWindow.h"

using namespace tavrinox;

namespace {

constexpr int frameCount = 300;

// The recorder as the timeline asks it: the frames written since a time,
// flushed already (the recording's append() flushes).
class BenchRecorder : public mnemix::RecorderCommunicable {
public:
    explicit BenchRecorder(const benchrecording::LiveRecording& live) : live_(live) {}
    void flush(std::function<void()> onCompletion) override { onCompletion(); }
    void getFramesSince(bool, bool, std::int64_t since, FramesCompletion onCompletion) override {
        std::vector<std::int64_t> times;
        for (const std::int64_t t : live_.times())
            if (t > since) times.push_back(t);
        std::vector<std::uint32_t> files(times.size(), 0);
        std::vector<std::int64_t> positions(times.size(), 0);
        onCompletion(std::move(files), std::move(times), std::move(positions), {{0, live_.ptsPath()}});
    }

private:
    const benchrecording::LiveRecording& live_;
};
constexpr int width = 1920;
constexpr int height = 1080;

// Handles events until the player has painted `frame`; the milliseconds
// since `clock` started, or a negative number when it never did.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(mnemix::FramePlayer* player) : player_(player) { player->installEventFilter(this); }

    double waitFor(std::int64_t frame, const QElapsedTimer& clock) {
        target_ = frame;
        paintedAt_ = -1;
        QTimer heartbeat;
        heartbeat.start(5);
        const auto deadline = clock.elapsed() + 20000;
        while (paintedAt_ < 0 && clock.elapsed() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        clock_ = nullptr;
        return paintedAt_;
    }
    void start(const QElapsedTimer& clock) { clock_ = &clock; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == player_ && event->type() == QEvent::Paint && clock_ && paintedAt_ < 0 &&
            player_->currentFrame() == target_ && player_->getImage())
            paintedAt_ = static_cast<double>(clock_->nsecsElapsed()) / 1e6;
        return QObject::eventFilter(watched, event);
    }

private:
    mnemix::FramePlayer* player_;
    const QElapsedTimer* clock_ = nullptr;
    std::int64_t target_ = 0;
    double paintedAt_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    // The hooks the app's main() fills.
    installLibraryHooks();
    QApplication app(argc, argv);
    int warmRuns = 10;
    int moves = 30;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--warm") == 0) warmRuns = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--moves") == 0) moves = std::atoi(argv[i + 1]);
    }
    QTemporaryDir dir;
    std::printf("recording %d frames...\n", frameCount);
    std::fflush(stdout);
    benchrecording::LiveRecording live(dir.path().toStdString(), frameCount, width, height,
                                       {{width, height, "high"}});
    const std::string recordings = live.recordings();

    platform::UserDefaults defaults("timeline.bench", dir.filePath("config").toStdString());
    AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment =
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", dir.path().toStdString()}};
    AppConfig config(std::move(environment));
    config.setHideControlsHintDismissed(true);
    NoDesktopPolicy policy;
    DockModeManager dock(policy, mnemix::makeQtMainTimer);

    QElapsedTimer clock;
    clock.start();
    mnemix::FrameReader reader(recordings, std::make_shared<BenchRecorder>(live), true);
    const auto frames = reader.currentResult().frames;
    if (frames.size() != frameCount) {
        std::printf("set-up failed: the recording reads as %zu frames\n", frames.size());
        return 1;
    }
    MnemixModeServices services;
    services.config = &config;
    services.recorder = MnemixRecorderLink{};
    services.isAudioRecording = [] { return false; };
    services.dock = &dock;
    services.frameReader = [&reader] { return &reader; };
    MnemixModeController controller(services);
    MnemixModeWindow window;
    controller.setMnemixWindow(&window);
    controller.showWindow(false, false, true);
    PaintWatch watch(controller.framePlayer());

    auto launch = [&](std::int64_t newest) {
        clock.restart();
        watch.start(clock);
        controller.launch(false, MnemixMode::regular(), true);
        const double took = watch.waitFor(newest, clock);
        if (took < 0)
            std::printf("no paint of frame %lld: the player stands on %lld of %d frames\n",
                        static_cast<long long>(newest),
                        static_cast<long long>(controller.framePlayer()->currentFrame().value_or(-1)),
                        controller.framePlayer()->frameCount());
        return took;
    };
    const double cold = launch(frames.back());
    // Each of these launches alternately, the recorder going on while the
    // timeline is away.
    std::vector<double> warm;
    std::vector<double> reset;
    for (int i = 0; i < 2 * warmRuns; ++i) {
        const std::int64_t left = controller.framePlayer()->currentFrame().value_or(-1);
        controller.quit();
        QCoreApplication::processEvents();
        const std::int64_t newest = live.append();
        if (i % 2 == 0) {
            warm.push_back(launch(left));
        } else {
            // The reset runs 45 minutes after the quit, its reload long done
            // by the next hot key.
            controller.resetStateNow();
            QElapsedTimer resetClock;
            resetClock.start();
            while ((reader.currentResult().lastFrame() != newest || resetClock.elapsed() < 100) &&
                   resetClock.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            reset.push_back(launch(newest));
        }
    }

    // Clicks on the scale, each to a frame the player does not show yet.
    auto* slider = controller.view()->findChild<MnemixSliderView*>("slider");
    auto* scale = slider->scale();
    const QRect bar = scale->scaleGeometry();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> anywhere(0.0, 1.0);
    std::vector<double> sliderTimes;
    std::vector<std::int64_t> shown;
    auto* player = controller.framePlayer();
    for (int i = 0; i < moves; ++i) {
        const int count = player->frameCount();
        double fraction = anywhere(random);
        int index = static_cast<int>(std::lround(fraction * (count - 1)));
        if (index == player->frameIndex()) continue;
        const int x = bar.left() - scale->x() + static_cast<int>(fraction * bar.width());
        // The click lands on whole points: the index it gives.
        fraction = std::clamp((x - (bar.left() - scale->x())) / static_cast<double>(bar.width()), 0.0, 1.0);
        index = static_cast<int>(std::lround(fraction * (count - 1)));
        const std::int64_t target = player->allFrames()[index];
        clock.restart();
        watch.start(clock);
        QTest::mouseClick(scale, Qt::LeftButton, {}, QPoint(x, scale->height() / 2));
        const double took = watch.waitFor(target, clock);
        if (took >= 0) {
            sliderTimes.push_back(took);
            shown.push_back(target);
        } else {
            benchverdict::waitRanOut();
        }
    }

    live.close();
    // ffmpeg: the same frames, one command each.
    std::string movie;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(recordings) / "rec"))
        if (entry.path().extension() == ".mov" || entry.path().extension() == ".mp4")
            movie = entry.path().string();
    std::vector<double> ffmpegTimes;
    for (const std::int64_t frame : shown) {
        const double seconds = static_cast<double>(frame - frames.front()) / 600.0;
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start("ffmpeg", {"-loglevel", "error", "-y", "-ss", QString::number(seconds, 'f', 3), "-i",
                           QString::fromStdString(movie), "-frames:v", "1", dir.filePath("ffmpeg.png")});
        if (p.waitForFinished(60000) && p.exitCode() == 0)
            ffmpegTimes.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }

    if (cold < 0) benchverdict::waitRanOut();
    for (auto* times : {&warm, &reset}) {
        const auto ranOut = std::count_if(times->begin(), times->end(), [](double ms) { return ms < 0; });
        benchverdict::waitRanOut(static_cast<int>(ranOut));
        std::erase_if(*times, [](double ms) { return ms < 0; });
    }
    const double warmMedian = warm.empty() ? -1 : benchrecording::median(warm);
    const double resetMedian = reset.empty() ? -1 : benchrecording::median(reset);
    const double ffmpegMedian = ffmpegTimes.empty() ? -1 : benchrecording::median(ffmpegTimes);
    constexpr double warmTargetMs = 16;
    constexpr double coldTargetMs = 250;
    std::printf("timeline open, %d frames of 1920x1080 over ten minutes\n", frameCount);
    std::printf("hot key to painted frame, cold:   %8.1f ms (target: at most %.0f ms): %s\n", cold,
                coldTargetMs, benchverdict::judge(cold >= 0 && cold <= coldTargetMs));
    std::printf(
        "hot key to painted frame, warm:   %8.1f ms (median of %zu, the frame left, a frame recorded since "
        "each quit; target: at most %.0f ms): %s\n",
        warmMedian, warm.size(), warmTargetMs,
        benchverdict::judge(warmMedian >= 0 && warmMedian <= warmTargetMs));
    std::printf(
        "hot key to painted frame, reset:  %8.1f ms (median of %zu, the newest frame, recorded since each "
        "quit; target: at most %.0f ms): %s\n",
        resetMedian, reset.size(), coldTargetMs,
        benchverdict::judge(resetMedian >= 0 && resetMedian <= coldTargetMs));
    std::printf("slider click to painted frame:    %8.1f ms (median of %zu)\n",
                benchrecording::median(sliderTimes), sliderTimes.size());
    std::printf("ffmpeg, one frame from scratch:   %8.1f ms (median of %zu, same frames)\n", ffmpegMedian,
                ffmpegTimes.size());
    controller.quit();
    return benchverdict::exitStatus();
}

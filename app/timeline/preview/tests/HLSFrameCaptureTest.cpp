// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "EventLoop.h"
#include "ManualTimers.h"
#include "framekit/MovieDecoder.h"
#include "moviechunks/HLSConversion.h"
#include "moviechunks/HLSServer.h"
#include "recorder/MultiMovieWriter.h"
#include "recorder/tests/MovieTestSupport.h"
#include "timeline/preview/HLSFrameCapture.h"

using namespace tavrinox;
using mnemix::CMTime;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 192;
constexpr int kFrames = 90;

// A recorded movie chunk converted to an HLS playlist by our own conversion
// (encrypted fMP4 segments below "_segs_"), and the local server over the
// recordings folder, which hands out the key.
struct ServedPlaylist {
    QTemporaryDir dir;
    std::filesystem::path movie;
    std::unique_ptr<mnemix::HLSMnemixServer> server;
    QUrl playlist;

    ServedPlaylist() {
        const auto root = std::filesystem::path(dir.path().toStdString());
        const auto folder = root / "rec";
        {
            mnemix::MultiMovieWriter writer(folder, movietest::makeFrame(kWidth, kHeight, 0, 0),
                                            {{kWidth, kHeight, "high"}});
            for (int i = 0; i < kFrames; ++i) writer.write(movietest::makeFrame(kWidth, kHeight, i, 0));
            writer.close([] {});
        }
        movie = folder / mnemix::MovieWriter::Config{kWidth, kHeight, "high"}.fileName();
        const auto converted = mnemix::hls::FFMpeg().mov2hls(folder.string());
        EXPECT_TRUE(std::filesystem::exists(folder / "movie-high-320x192.m3u8")) << converted.description();
        server = std::make_unique<mnemix::HLSMnemixServer>(
            root.string(), std::nullopt,
            [](const std::string&) -> mnemix::Data { throw std::runtime_error("none"); },
            [](const mnemix::Data& stored) { return stored; });
        playlist = QUrl(QString::fromStdString(server->baseAddress() + "/rec/movie-high-320x192.m3u8"));
    }
    QUrl missing() const {
        return QUrl(QString::fromStdString(server->baseAddress() + "/rec/movie-high-640x480.m3u8"));
    }
};

// A player whose opening and decoding wait until the test lets them go,
// and which paints the asked time into its picture.
class HeldPlayer : public HLSCapturePlayer {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool openAllowed = false;
        bool decodeAllowed = true;
        int decoding = 0;
        int mostAtOnce = 0;
    };
    explicit HeldPlayer(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void open() override {
        std::unique_lock lock(gate_->mutex);
        gate_->changed.wait(lock, [&] { return gate_->openAllowed; });
    }
    std::optional<QImage> frameAt(CMTime time) override {
        std::unique_lock lock(gate_->mutex);
        ++gate_->decoding;
        gate_->mostAtOnce = std::max(gate_->mostAtOnce, gate_->decoding);
        gate_->changed.wait(lock, [&] { return gate_->decodeAllowed; });
        --gate_->decoding;
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(static_cast<QRgb>(time.value)));
        return image;
    }

private:
    std::shared_ptr<Gate> gate_;
};

QRgb timeOf(const QImage& image) {
    return image.pixel(0, 0) & 0xffffff;
}

}  // namespace

// The playlist of a chunk that exists only as HLS, read over the loopback
// server: each capture is the same picture the movie file holds there, in
// any order, the last frames of the chunk among them, and never a
// neighbour's.
TEST(HLSFrameCaptureTest, CapturesTheExactFrameOfAServedPlaylist) {
    ServedPlaylist served;
    testsupport::ManualTimers timers;
    HLSCaptureEnvironment environment;
    environment.timers = timers.factory();
    HLSFrameCaptureCache cache(environment);
    mnemix::MovieDecoder movie(served.movie.string());
    // The recorder packs its frames 1/60 s apart inside the movie.
    const auto pictureOf = [&](int frame) {
        const auto picture = movie.frameAt(frame * 10);
        return picture ? picture->convertToFormat(QImage::Format_RGB32) : QImage();
    };
    for (int frame : {4, 1, 8, kFrames - 2, 60, kFrames - 1}) {
        SCOPED_TRACE(frame);
        const QImage captured =
            cache.image(served.playlist, CMTime::make(frame * 10, 600)).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(pictureOf(frame).isNull());
        EXPECT_EQ(captured, pictureOf(frame));
        EXPECT_NE(captured, pictureOf(frame - 1));
    }
    // One session serves every frame of the playlist.
    EXPECT_EQ(cache.count(), 1u);
}

TEST(HLSFrameCaptureTest, MissingPlaylistFailsAndItsSessionStaysUntilIdle) {
    ServedPlaylist served;
    testsupport::ManualTimers timers;
    HLSCaptureEnvironment environment;
    environment.timers = timers.factory();
    environment.clock = [&] { return timers.now; };
    HLSFrameCaptureCache cache(environment);
    EXPECT_THROW(cache.image(served.missing(), CMTime::make(600, 600)), std::exception);
    // A failure never drops the session early.
    EXPECT_TRUE(cache.contains(served.missing()));
    timers.advance(10.0);
    EXPECT_TRUE(cache.contains(served.missing()));
    // Idle more than 10 s at a 5 s tick: gone.
    timers.advance(5.0);
    EXPECT_FALSE(cache.contains(served.missing()));
}

// A playlist that never opens: the capture gives up after the ready
// timeout with playerTimedOut; the session stays cached and is dropped at
// the first 5 s tick after it was idle for 10 s.
TEST(HLSFrameCaptureTest, PlayerThatNeverGetsReadyTimesOutThenIsEvicted) {
    auto gate = std::make_shared<HeldPlayer::Gate>();
    testsupport::ManualTimers timers;
    HLSCaptureEnvironment environment;
    environment.players = [gate](const QUrl&) { return std::make_unique<HeldPlayer>(gate); };
    environment.timers = timers.factory();
    environment.clock = [&] { return timers.now; };
    environment.readyTimeout = 0.3;
    HLSFrameCaptureCache cache(environment);
    const QUrl url("http://127.0.0.1:1/rec/movie-high-8x8.m3u8");
    timers.advance(1.0);
    try {
        cache.image(url, CMTime::make(600, 600));
        ADD_FAILURE() << "no timeout";
    } catch (const PreviewError& error) {
        EXPECT_EQ(error.kind(), PreviewError::Kind::playerTimedOut);
    }
    EXPECT_TRUE(cache.contains(url));
    // Ticks at 5 and 10: idle 4 and 9 s. At 15: 14 s.
    timers.advanceTo(10.0);
    EXPECT_TRUE(cache.contains(url));
    timers.advanceTo(15.0);
    EXPECT_FALSE(cache.contains(url));
    {
        std::lock_guard lock(gate->mutex);
        gate->openAllowed = true;
    }
    gate->changed.notify_all();
}

// Two captures of one playlist at once: each gets its own frame, never
// the other's, and the decoder is never driven by both. A busy session
// is never evicted however long its capture takes.
TEST(HLSFrameCaptureTest, CapturesOfOnePlaylistTakeTurnsAndABusySessionStays) {
    auto gate = std::make_shared<HeldPlayer::Gate>();
    gate->openAllowed = true;
    gate->decodeAllowed = false;
    testsupport::ManualTimers timers;
    std::atomic<double> now{0};
    HLSCaptureEnvironment environment;
    environment.players = [gate](const QUrl&) { return std::make_unique<HeldPlayer>(gate); };
    environment.timers = timers.factory();
    environment.clock = [&] { return now.load(); };
    environment.framePolls = 1000;
    HLSFrameCaptureCache cache(environment);
    const QUrl url("http://127.0.0.1:1/rec/movie-high-8x8.m3u8");
    QImage first;
    QImage second;
    std::thread a([&] { first = cache.image(url, CMTime::make(1200, 600)); });
    ASSERT_TRUE(testsupport::spinUntil([&] {
        std::lock_guard lock(gate->mutex);
        return gate->decoding == 1;
    }));
    std::thread b([&] { second = cache.image(url, CMTime::make(3000, 600)); });
    // Long busy: the tick keeps the session.
    now = 100;
    timers.advance(5.0);
    EXPECT_TRUE(cache.contains(url));
    {
        std::lock_guard lock(gate->mutex);
        gate->decodeAllowed = true;
    }
    gate->changed.notify_all();
    a.join();
    b.join();
    EXPECT_EQ(timeOf(first), 1200u);
    EXPECT_EQ(timeOf(second), 3000u);
    EXPECT_EQ(gate->mostAtOnce, 1);
}

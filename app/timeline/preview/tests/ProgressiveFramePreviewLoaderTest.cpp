// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "ManualTimers.h"
#include "framekit/FrameReader.h"
#include "framekit/MovieDecoder.h"
#include "framekit/PtsCache.h"
#include "frames/FrameProvider.h"
#include "recorder/MultiMovieWriter.h"
#include "recorder/tests/MovieTestSupport.h"
#include "timeline/preview/ProgressiveFramePreviewLoader.h"

using namespace tavrinox;
using mnemix::MovFileResolution;
using testsupport::spinUntil;

namespace {

constexpr int kLoaderWidth = 320;
constexpr int kLoaderHeight = 192;
constexpr std::int64_t kFirst = 1'765'000'000LL * 600;
constexpr int kLoaderFrames = 6;

// A recording of six frames, one a second, in the renditions named
// ("high", "half", "small"), as the recorder writes them.
struct Recording {
    QTemporaryDir dir;
    std::unique_ptr<mnemix::FrameReader> reader;

    explicit Recording(const std::vector<std::string>& renditions) {
        mnemix::PtsCache::shared().removeAllObjects();
        std::vector<mnemix::MovieWriter::Config> configs;
        for (const auto& name : renditions) {
            const int divisor = name == "high" ? 1 : name == "half" ? 2 : 4;
            configs.push_back({kLoaderWidth / divisor, kLoaderHeight / divisor, name});
        }
        const auto folder = std::filesystem::path(dir.path().toStdString()) / "rec";
        {
            mnemix::MultiMovieWriter writer(
                folder, movietest::makeFrame(kLoaderWidth, kLoaderHeight, 0, kFirst), configs);
            for (int i = 0; i < kLoaderFrames; ++i)
                writer.write(movietest::makeFrame(kLoaderWidth, kLoaderHeight, i, kFirst));
            writer.close([] {});
        }
        reader = std::make_unique<mnemix::FrameReader>(dir.path().toStdString(), nullptr, true);
    }
    static mnemix::Date dateOf(int index) {
        return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(kFirst + index * 600) / 600.0);
    }
};

struct Delivery {
    MovFileResolution resolution;
    QSize size;
};

// A loader over a recording, whose fetches are counted per rendition and
// may fail at full resolution.
struct LoaderRig {
    Recording& recording;
    bool failHigh = false;
    std::mutex mutex;
    std::map<MovFileResolution, int> fetches;
    std::unique_ptr<ProgressiveFramePreviewLoader> loader;

    explicit LoaderRig(Recording& r, bool failingHigh = false) : recording(r), failHigh(failingHigh) {
        ProgressiveFramePreviewLoader::Environment environment;
        environment.makeFrameProvider = [this](QObject* parent) {
            return new FrameProviderAsync(*recording.reader, parent);
        };
        environment.fetch = [this](const ProgressiveFramePreviewLoader::Fetch& fetch) {
            {
                std::lock_guard lock(mutex);
                ++fetches[fetch.resolution];
            }
            if (failHigh && fetch.resolution == MovFileResolution::high)
                throw ProgressiveFramePreviewLoader::PreviewError::conversionFailed();
            return ProgressiveFramePreviewLoader::fetchImage(fetch);
        };
        loader = std::make_unique<ProgressiveFramePreviewLoader>(environment);
        loader->highResRetryDelay = 0.05;
    }
    int fetchCount(MovFileResolution resolution) {
        std::lock_guard lock(mutex);
        return fetches[resolution];
    }
    // Loads and waits for the completion; the pictures delivered.
    std::vector<Delivery> load(const std::string& key, mnemix::Date date, std::optional<QRect> crop = {}) {
        std::vector<Delivery> delivered;
        bool done = false;
        loader->loadPreview(
            key, date, crop,
            [&](const QImage& image, MovFileResolution resolution) {
                delivered.push_back({resolution, image.size()});
            },
            [&] { done = true; });
        EXPECT_TRUE(spinUntil([&] { return done; }, testsupport::hangGuard));
        return delivered;
    }
};

std::vector<MovFileResolution> resolutions(const std::vector<Delivery>& delivered) {
    std::vector<MovFileResolution> out;
    for (const auto& d : delivered) out.push_back(d.resolution);
    return out;
}

}  // namespace

// Which renditions exist decides the first picture; full resolution follows,
// retried three times only when a low picture already stands in.
TEST(ProgressiveFramePreviewLoaderTest, DeliversLowThenFullResolutionByRenditionsPresent) {
    struct Case {
        const char* name;
        std::vector<std::string> renditions;
        bool failHigh;
        std::vector<MovFileResolution> delivered;
        int highFetches;
        int halfFetches;
    };
    using R = MovFileResolution;
    const Case cases[] = {
        {"small and high", {"high", "small"}, false, {R::small, R::high}, 1, 0},
        {"small, half and high: half never fetched",
         {"high", "half", "small"},
         false,
         {R::small, R::high},
         1,
         0},
        {"half and high", {"high", "half"}, false, {R::half, R::high}, 1, 1},
        {"high only", {"high"}, false, {R::high}, 1, 0},
        {"small stands in, high fails three times", {"high", "small"}, true, {R::small}, 3, 0},
        {"no low picture, high fails once", {"high"}, true, {}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recording recording(c.renditions);
        LoaderRig rig(recording, c.failHigh);
        const auto delivered = rig.load("search-1", Recording::dateOf(2));
        EXPECT_EQ(resolutions(delivered), c.delivered);
        EXPECT_EQ(rig.fetchCount(R::high), c.highFetches);
        EXPECT_EQ(rig.fetchCount(R::half), c.halfFetches);
        // Each picture has its rendition's size.
        for (const auto& d : delivered) {
            const int divisor = d.resolution == R::high ? 1 : d.resolution == R::half ? 2 : 4;
            EXPECT_EQ(d.size, QSize(kLoaderWidth / divisor, kLoaderHeight / divisor));
        }
        EXPECT_FALSE(rig.loader->isLoading("search-1"));
    }
}

TEST(ProgressiveFramePreviewLoaderTest, CropsInFramePixelsAndKeepsThePictureWholeWhenTheCropMisses) {
    struct Case {
        const char* name;
        QRect crop;
        QSize expected;
    };
    const Case cases[] = {
        {"inside", QRect(10, 20, 100, 50), QSize(100, 50)},
        {"over the right edge", QRect(300, 0, 100, 10), QSize(20, 10)},
        {"entirely outside", QRect(1000, 1000, 50, 50), QSize(kLoaderWidth, kLoaderHeight)},
    };
    Recording recording({"high"});
    LoaderRig rig(recording);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto delivered = rig.load(c.name, Recording::dateOf(1), c.crop);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].size, c.expected);
    }
}

TEST(ProgressiveFramePreviewLoaderTest, CroppedPictureHoldsThePixelsOfTheCropFromTheTopLeft) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixelColor(5, 3, Qt::red);
    const QImage cut = ProgressiveFramePreviewLoader::cropped(image, QRect(5, 3, 10, 10));
    EXPECT_EQ(cut.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(cut.size(), QSize(10, 10));
}

TEST(ProgressiveFramePreviewLoaderTest, SecondLoadOfAKeyStillLoadingIsIgnored) {
    Recording recording({"high", "small"});
    LoaderRig rig(recording);
    int firstImages = 0;
    int firstCompletions = 0;
    int secondCalls = 0;
    rig.loader->loadPreview(
        "search-7", Recording::dateOf(3), std::nullopt,
        [&](const QImage&, MovFileResolution) { ++firstImages; }, [&] { ++firstCompletions; });
    rig.loader->loadPreview(
        "search-7", Recording::dateOf(4), std::nullopt,
        [&](const QImage&, MovFileResolution) { ++secondCalls; }, [&] { ++secondCalls; });
    ASSERT_TRUE(spinUntil([&] { return firstCompletions > 0; }, testsupport::hangGuard));
    testsupport::spin(200);
    EXPECT_EQ(firstImages, 2);
    EXPECT_EQ(firstCompletions, 1);
    EXPECT_EQ(secondCalls, 0);
    // Once finished, the key loads again.
    EXPECT_EQ(rig.load("search-7", Recording::dateOf(4)).size(), 2u);
}

// A date is snapped to the first recorded frame at or after it; a date
// after the last frame has none, and no picture comes.
TEST(ProgressiveFramePreviewLoaderTest, SnapsTheDateToTheNearestRecordedFrame) {
    Recording recording({"high"});
    LoaderRig rig(recording);
    mnemix::MovieDecoder decoder((std::filesystem::path(recording.dir.path().toStdString()) / "rec" /
                                  mnemix::MovieWriter::Config{kLoaderWidth, kLoaderHeight, "high"}.fileName())
                                     .string());
    struct Case {
        double secondsAfterFirst;
        int frame;
    };
    for (const Case c : {Case{2.2, 3}, Case{4.0, 4}, Case{0.0, 0}, Case{60.0, -1}}) {
        SCOPED_TRACE(c.secondsAfterFirst);
        QImage shown;
        bool done = false;
        rig.loader->loadPreview(
            "snap", Recording::dateOf(0).addingTimeInterval(c.secondsAfterFirst), std::nullopt,
            [&](const QImage& image, MovFileResolution) { shown = image; }, [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }, testsupport::hangGuard));
        if (c.frame < 0) {
            EXPECT_TRUE(shown.isNull());
            continue;
        }
        const auto at =
            recording.reader->currentResult().movPos(kFirst + c.frame * 600, MovFileResolution::high);
        ASSERT_TRUE(at);
        const auto expected = decoder.frameAt(at->pos.value);
        ASSERT_TRUE(expected);
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
                  expected->convertToFormat(QImage::Format_RGB32));
    }
}

// A cancelled load ends at its next step, with its completion once; during
// the pause between full-resolution tries the pause is cut short.
TEST(ProgressiveFramePreviewLoaderTest, CancelDuringTheRetryPauseFinishesOnce) {
    Recording recording({"high", "small"});
    testsupport::ManualTimers timers;
    // Counts the pauses begun.
    struct CountingTimer : mnemix::MainTimer {
        std::unique_ptr<mnemix::MainTimer> inner;
        int* armed;
        void start(double seconds) override {
            ++*armed;
            inner->start(seconds);
        }
        void stop() override { inner->stop(); }
    };
    int pauses = 0;
    ProgressiveFramePreviewLoader::Environment environment;
    environment.makeFrameProvider = [&](QObject* parent) {
        return new FrameProviderAsync(*recording.reader, parent);
    };
    environment.fetch = [&](const ProgressiveFramePreviewLoader::Fetch& fetch) {
        if (fetch.resolution == MovFileResolution::high)
            throw ProgressiveFramePreviewLoader::PreviewError::conversionFailed();
        return ProgressiveFramePreviewLoader::fetchImage(fetch);
    };
    environment.timers = [&](std::function<void()> fire) -> std::unique_ptr<mnemix::MainTimer> {
        auto timer = std::make_unique<CountingTimer>();
        timer->inner = timers.factory()(std::move(fire));
        timer->armed = &pauses;
        return timer;
    };
    ProgressiveFramePreviewLoader loader(environment);
    int images = 0;
    int completions = 0;
    loader.loadPreview(
        "k", Recording::dateOf(1), std::nullopt, [&](const QImage&, MovFileResolution) { ++images; },
        [&] { ++completions; });
    // The small picture came and the first full-resolution try failed: the
    // loader waits for its pause.
    ASSERT_TRUE(spinUntil([&] { return pauses == 1; }, testsupport::hangGuard));
    EXPECT_EQ(images, 1);
    ASSERT_EQ(completions, 0);
    loader.cancel("k");
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(loader.isLoading("k"));
    timers.advance(10);
    testsupport::spin(100);
    EXPECT_EQ(completions, 1);
}

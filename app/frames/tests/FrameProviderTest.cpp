// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <mutex>
#include <thread>

#include "EventLoop.h"
#include "common/MediaTime.h"
#include "framekit/FrameReader.h"
#include "framekit/PtsCache.h"
#include "framekit/SingleMovie.h"
#include "framekit/tests/PtsFixture.h"
#include "frames/FrameProvider.h"

using namespace tavrinox;
using mnemix::CMTime;
using mnemix::MovFileResolution;
using testsupport::spinUntil;

namespace {

// The recorder's side: requests wait until the test answers them, from a
// thread of the recorder link as in the app.
class HeldRecorder : public mnemix::RecorderCommunicable {
public:
    void flush(std::function<void()> onCompletion) override { onCompletion(); }
    void getFramesSince(bool, bool, std::int64_t, FramesCompletion onCompletion) override {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(onCompletion));
    }
    std::size_t requests() {
        std::lock_guard lock(mutex_);
        return pending_.size() + answered_;
    }
    // Answers the oldest request with new frames of one timestamp file.
    void answer(std::vector<std::int64_t> times, const std::string& ptsPath) {
        FramesCompletion completion;
        {
            std::lock_guard lock(mutex_);
            ASSERT_FALSE(pending_.empty());
            completion = std::move(pending_.front());
            pending_.erase(pending_.begin());
            ++answered_;
        }
        std::thread([completion, times, ptsPath] {
            completion(std::vector<std::uint32_t>(times.size(), 1), times, {}, {{1, ptsPath}});
        }).join();
    }

private:
    std::mutex mutex_;
    std::vector<FramesCompletion> pending_;
    std::size_t answered_ = 0;
};

constexpr const char* kMovies[] = {"movie-high-10x10.mov", "movie-half-5x5.mov", "movie-small-2x2.mov"};

// A recordings folder with one recording "rec" of three frames in three
// renditions, and its reader.
struct Recordings {
    ptsfixture::Folder folder;
    std::shared_ptr<HeldRecorder> recorder = std::make_shared<HeldRecorder>();
    std::unique_ptr<mnemix::FrameReader> reader;

    explicit Recordings(const std::string& recording = "rec",
                        std::vector<std::int64_t> frames = {600, 1200, 1800}) {
        mnemix::PtsCache::shared().removeAllObjects();
        if (!frames.empty()) {
            folder.pts(recording + "/frames.pts", frames);
            for (const char* movie : kMovies) folder.file(recording + "/" + movie, movie);
        }
        reader = std::make_unique<mnemix::FrameReader>(folder.path(), recorder, /*loadOnInit=*/true);
    }
    std::string path(const std::string& relative) const { return folder.path() + "/" + relative; }
    QUrl fileURL(const std::string& relative) const {
        return QUrl::fromLocalFile(QString::fromStdString(path(relative)));
    }
};

std::string dateText(std::int64_t frame) {
    return CMTime::make(frame, 600).asDate();
}

TEST(FrameProvider, BeforeAnyFrameEverythingAnswersNothing) {
    Recordings empty("rec", {});
    FrameProvider provider(*empty.reader);
    FrameProviderAsync waiting(*empty.reader);
    EXPECT_EQ(provider.lastDate(), mnemix::Date::fromTimeIntervalSince1970(0));
    EXPECT_EQ(waiting.lastDate(), 0);
    EXPECT_FALSE(provider.isLoading());

    testing::internal::CaptureStdout();
    EXPECT_EQ(provider.imageDataProvider(CMTime::make(600, 600)), nullptr);
    EXPECT_EQ(waiting.imageDataProvider(CMTime::make(1200, 600)), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("!! FrameProvider.imageDataProvider " + dateText(600) + "\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("!! FrameProvider.imageDataProvider " + dateText(1200) + "\n"), std::string::npos)
        << out;
}

TEST(FrameProvider, AMomentGivesTheNearestFramesMovieAndTime) {
    Recordings r;
    FrameProvider provider(*r.reader);
    EXPECT_EQ(provider.lastDate(), mnemix::Date::fromTimeIntervalSince1970(3.0));
    EXPECT_EQ(FrameProviderAsync(*r.reader).lastDate(), 1800);

    struct Case {
        const char* name;
        std::int64_t at;
        MovFileResolution resolution;
        const char* movie;
        std::int64_t pts;
        std::string line;
    };
    const Case cases[] = {
        {"exact frame", 1200, MovFileResolution::high, "movie-high-10x10.mov", 10, ""},
        {"nearer earlier frame", 1300, MovFileResolution::high, "movie-high-10x10.mov", 10,
         "FrameProvider.imageDataProvider has offset! " + dateText(1300) + " -100\n"},
        {"nearer later frame, half size", 1700, MovFileResolution::half, "movie-half-5x5.mov", 20,
         "FrameProvider.imageDataProvider has offset! " + dateText(1700) + " 100\n"},
        {"small rendition", 600, MovFileResolution::small, "movie-small-2x2.mov", 0, ""},
    };
    // The first look at each rendition lists the movies once.
    for (auto resolution : {MovFileResolution::high, MovFileResolution::half, MovFileResolution::small})
        provider.movieFrame(CMTime::make(600, 600), resolution);
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const auto frame = provider.movieFrame(CMTime::make(c.at, 600), c.resolution);
        const auto image = provider.imageDataProvider(CMTime::make(c.at, 600), c.resolution);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->fileURL, r.fileURL(std::string("rec/") + c.movie)) << c.name;
        EXPECT_EQ(frame->pts, CMTime::make(c.pts, 600)) << c.name;
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(image->cacheKey(), frameImageCacheKey(frame->fileURL, frame->pts)) << c.name;
        EXPECT_EQ(out, c.line + c.line) << c.name;
        // Whichever rendition is asked for, the recorded screen is the full one's.
        EXPECT_EQ(provider.recordedSize(CMTime::make(c.at, 600)), QSize(10, 10)) << c.name;
    }
}

// Playlists of the local HLS server: the movie they were made from is read
// when it is on the disk, the playlist address otherwise; an address with a
// blank is read with "%20".
TEST(FrameProvider, PlaylistAddressesLeadToTheLocalMovie) {
    for (const std::string recording : {"rec", "my rec"}) {
        SCOPED_TRACE(recording);
        Recordings r(recording);
        const std::string base = r.folder.path();
        mnemix::SingleMovie::setHlsPathMapper([base](const std::string& path) {
            std::string mapped = path;
            mapped.replace(0, base.size(), "http://127.0.0.1:4711");
            return mapped;
        });
        r.folder.file(recording + "/movie-high-10x10.m3u8", ptsfixture::playlist({{2, "high-0.m4s"}}));
        r.folder.file(recording + "/high-0.m4s");
        mnemix::FrameReaderResult shared = r.reader->currentResult();
        shared.switchToHLS(base + "/" + recording + "/");
        mnemix::SingleMovie::setHlsPathMapper({});
        FrameProvider provider(*r.reader);

        const std::string playlist = "http://127.0.0.1:4711/" + recording + "/movie-high-10x10.m3u8";
        EXPECT_EQ(provider.movieFileURL(playlist), r.fileURL(recording + "/movie-high-10x10.mov"));
        auto frame = provider.movieFrame(CMTime::make(1200, 600));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->fileURL, r.fileURL(recording + "/movie-high-10x10.mov"));
        EXPECT_EQ(frame->pts, CMTime::make(10, 600));

        std::filesystem::remove(r.path(recording + "/movie-high-10x10.mov"));
        EXPECT_EQ(provider.movieFileURL(playlist), std::nullopt);
        frame = provider.movieFrame(CMTime::make(1200, 600));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->fileURL.toString(QUrl::FullyEncoded).toStdString(),
                  "http://127.0.0.1:4711/" +
                      QUrl::toPercentEncoding(QString::fromStdString(recording)).toStdString() +
                      "/movie-high-10x10.m3u8");
        EXPECT_EQ(frame->pts, CMTime::make(10, 600));
    }
}

TEST(FrameProvider, MovieFileURLOfOtherPaths) {
    Recordings r;
    FrameProvider provider(*r.reader);
    struct Case {
        const char* name;
        std::string path;
        std::optional<QUrl> expected;
    };
    const Case cases[] = {
        {"plain path of a playlist", r.path("rec/movie-half-5x5.m3u8"), r.fileURL("rec/movie-half-5x5.mov")},
        {"plain path without extension", r.path("rec/movie-small-2x2"), r.fileURL("rec/movie-small-2x2.mov")},
        {"no movie beside it", r.path("rec/other.m3u8"), std::nullopt},
        {"server root only", "http://127.0.0.1:4711/", std::nullopt},
        {"address outside the recordings", "https://example.com/elsewhere/movie.m3u8", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(provider.movieFileURL(c.path), c.expected) << c.name;
}

TEST(FrameProvider, OneRefreshAtATimeAndEachCompletionOnce) {
    Recordings r;
    const std::string pts = r.path("rec/frames.pts");
    auto provider = std::make_unique<FrameProvider>(*r.reader);
    std::vector<std::string> order;
    std::vector<mnemix::Date> announced;
    QObject::connect(provider.get(), &FrameProvider::lastDateChanged,
                     [&](mnemix::Date date) { announced.push_back(date); });

    testing::internal::CaptureStdout();
    provider->updateFrames([&] { order.push_back("first"); });
    EXPECT_TRUE(provider->isLoading());
    provider->updateFrames([&] { order.push_back("second"); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("updateFrames false\n"), 0u) << out;
    EXPECT_NE(out.find("updateFrames true\n"), std::string::npos) << out;
    // The second completes at once, before the first.
    EXPECT_EQ(order, std::vector<std::string>{"second"});
    ASSERT_TRUE(spinUntil([&] { return r.recorder->requests() == 1; }));

    r.recorder->answer({2400}, pts);
    ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
    EXPECT_FALSE(provider->isLoading());
    EXPECT_EQ(provider->lastDate(), mnemix::Date::fromTimeIntervalSince1970(4.0));
    EXPECT_EQ(announced, std::vector<mnemix::Date>{mnemix::Date::fromTimeIntervalSince1970(4.0)});
    EXPECT_EQ(r.recorder->requests(), 1u);

    // A provider gone before the answer still completes, once.
    int completions = 0;
    provider->updateFrames([&] { ++completions; });
    ASSERT_TRUE(spinUntil([&] { return r.recorder->requests() == 2; }));
    provider.reset();
    r.recorder->answer({3000}, pts);
    ASSERT_TRUE(spinUntil([&] { return completions == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(r.reader->currentResult().lastFrame(), 3000);
}

TEST(FrameProviderAsync, WaitingCallersResumeOnceWithTheNewestFrame) {
    Recordings r;
    const std::string pts = r.path("rec/frames.pts");
    FrameProviderAsync provider(*r.reader);
    std::vector<std::int64_t> announced;
    QObject::connect(&provider, &FrameProviderAsync::lastDateChanged,
                     [&](std::int64_t frame) { announced.push_back(frame); });

    testing::internal::CaptureStdout();
    const auto first = provider.updateFrames();
    const auto second = provider.updateFrames();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "updateFrames false\nupdateFrames true\n");
    EXPECT_EQ(second.value(), 1800);  // at once, list unchanged
    EXPECT_TRUE(first.isPending());

    ASSERT_TRUE(spinUntil([&] { return r.recorder->requests() == 1; }));
    r.recorder->answer({2400, 3000}, pts);
    ASSERT_TRUE(spinUntil([&] { return !first.isPending(); }));
    EXPECT_EQ(first.value(), 3000);
    EXPECT_EQ(provider.lastDate(), 3000);
    EXPECT_EQ(announced, std::vector<std::int64_t>{3000});
    EXPECT_FALSE(provider.isLoading());
}

}  // namespace

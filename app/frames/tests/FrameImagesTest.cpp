// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "../../../tests/support/EventLoop.h"
#include "../../../tests/support/LogCapture.h"
#include "../../../tests/support/ManualTimers.h"
#include "common/ProcessHelpers.h"
#include "frames/AVImageGenerator.h"

using namespace tavrinox;
using mnemix::CMTime;

namespace {

// Records the times it is asked for; a time in `missing` has no frame and
// `failOpen` makes the file unreadable.
struct CountingDecoders {
    std::mutex mutex;
    std::vector<std::int64_t> asked;
    std::set<std::int64_t> missing;
    int made = 0;
    bool failOpen = false;
    std::atomic<int> live{0};  // sources not yet destroyed

    std::vector<std::int64_t> times() {
        std::lock_guard lock(mutex);
        return asked;
    }
    FrameImageSourceFactory factory() {
        return [this](const QUrl&) -> std::unique_ptr<FrameImageSource> {
            std::lock_guard lock(mutex);
            ++made;
            return std::make_unique<Source>(this);
        };
    }
    struct Source : FrameImageSource {
        explicit Source(CountingDecoders* owner) : owner(owner) { ++owner->live; }
        ~Source() override { --owner->live; }
        std::optional<QImage> imageAt(CMTime time) override {
            std::lock_guard lock(owner->mutex);
            if (owner->failOpen) throw std::runtime_error("unreadable");
            owner->asked.push_back(time.value);
            if (owner->missing.count(time.value)) return std::nullopt;
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(QColor::fromRgb(static_cast<int>(time.value % 256), 0, 0));
            return image;
        }
        CountingDecoders* owner;
    };
};

struct Answers {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<QByteArray>>> list;  // name, PNG or error
    void add(const std::string& name, const AVFileImageDataProvider::Result& result) {
        std::lock_guard lock(mutex);
        if (auto* png = std::get_if<QByteArray>(&result))
            list.emplace_back(name, *png);
        else
            list.emplace_back(name, std::nullopt);
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return list.size();
    }
    bool has(const std::string& name) {
        std::lock_guard lock(mutex);
        for (auto& [n, png] : list)
            if (n == name) return true;
        return false;
    }
};

class FrameImages : public ::testing::Test {
protected:
    testsupport::ManualTimers timers;
    CountingDecoders decoders;
    std::mutex printed_mutex;
    std::vector<std::string> printed;
    std::atomic<double> clock{100.0};
    std::unique_ptr<AVImageGeneratorCache> cache;

    void SetUp() override {
        FrameImageEnvironment env;
        env.sources = decoders.factory();
        env.timers = timers.factory();
        env.clock = [this] { return clock.load(); };
        env.print = [this](const std::string& line) {
            std::lock_guard lock(printed_mutex);
            printed.push_back(line);
        };
        cache = std::make_unique<AVImageGeneratorCache>(env);
    }
    // A generator lives on until its queue's last task lets go of it, and it
    // prints through this fixture while it goes; the next test must not start
    // before it has.
    void TearDown() override {
        cache.reset();
        EXPECT_TRUE(testsupport::spinUntil([&] { return decoders.live == 0; }, testsupport::hangGuard));
    }
    std::vector<std::string> lines(const std::string& containing) {
        std::lock_guard lock(printed_mutex);
        std::vector<std::string> out;
        for (auto& l : printed)
            if (l.find(containing) != std::string::npos) out.push_back(l);
        return out;
    }
    // Lets the queue take what was handed to it before a tick looks.
    void settle(const QUrl& url) {
        cache->generator(url)->queue().sync([] {});
    }
    void tick(double seconds = 0.1) {
        clock = clock + seconds;
        timers.advance(seconds);
    }
};

const QUrl movie = QUrl::fromLocalFile("/recordings/2026.12.17-10.00.00.0000/high-0.mp4");

TEST_F(FrameImages, RequestsBeforeOneTickMakeOneBatchInAscendingTimes) {
    Answers answers;
    std::vector<std::unique_ptr<AVFileImageDataProvider>> providers;
    for (std::int64_t t : {1800, 600, 1200, 600}) {
        providers.push_back(std::make_unique<AVFileImageDataProvider>(movie, CMTime::make(t, 600), *cache));
        providers.back()->data([&answers, t](auto result) { answers.add(std::to_string(t), result); });
    }
    settle(movie);
    tick();
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 4; }));
    const auto batches = lines("start generating: requestCount:");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(
        batches[0],
        "2026.12.17-10.00.00.0000/high-0.mp4 start generating: requestCount:4 successCount:0 failureCount:0");
    // Ascending, the duplicate asked for twice and both answered.
    EXPECT_EQ(decoders.times(), (std::vector<std::int64_t>{600, 600, 1200, 1800}));
    for (auto& [name, png] : answers.list) EXPECT_TRUE(png.has_value()) << name;
    EXPECT_EQ(decoders.made, 1);
}

TEST_F(FrameImages, CancelBeforeTheBatchDropsTheRequestAndAfterItKeepsTheAnswer) {
    Answers answers;
    AVFileImageDataProvider early(movie, CMTime::make(600, 600), *cache);
    AVFileImageDataProvider kept(movie, CMTime::make(1200, 600), *cache);
    early.data([&](auto r) { answers.add("early", r); });
    kept.data([&](auto r) { answers.add("kept", r); });
    early.cancel();
    settle(movie);
    tick();
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 1; }));
    EXPECT_TRUE(answers.has("kept"));
    EXPECT_EQ(decoders.times(), (std::vector<std::int64_t>{1200}));

    // Cancelled once its batch started: still answered.
    AVFileImageDataProvider late(movie, CMTime::make(1800, 600), *cache);
    late.data([&](auto r) { answers.add("late", r); });
    settle(movie);
    tick();
    late.cancel();
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers.has("late"));
    EXPECT_FALSE(answers.has("early"));
}

TEST_F(FrameImages, MissingFramesAndUnreadableFilesAnswerMiscAndTheGeneratorStaysUsable) {
    decoders.missing = {1200};
    Answers answers;
    AVFileImageDataProvider missing(movie, CMTime::make(1200, 600), *cache);
    AVFileImageDataProvider present(movie, CMTime::make(600, 600), *cache);
    missing.data([&](auto r) { answers.add("missing", r); });
    present.data([&](auto r) { answers.add("present", r); });
    settle(movie);
    tick();
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 2; }));
    {
        std::lock_guard lock(answers.mutex);
        for (auto& [name, png] : answers.list) EXPECT_EQ(png.has_value(), name == "present") << name;
    }
    {
        std::lock_guard lock(decoders.mutex);
        decoders.failOpen = true;
    }
    AVFileImageDataProvider unreadable(movie, CMTime::make(600, 600), *cache);
    unreadable.data([&](auto r) { answers.add("unreadable", r); });
    settle(movie);
    tick();
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(lines("start generating: requestCount:1 successCount:1 failureCount:1").size(), 1u);
}

TEST_F(FrameImages, CallingDataTwiceWarnsAndAnswersBoth) {
    testsupport::LogCapture log;
    Answers answers;
    AVFileImageDataProvider provider(movie, CMTime::make(600, 600), *cache);
    provider.data([&](auto r) { answers.add("first", r); });
    provider.data([&](auto r) { answers.add("second", r); });
    settle(movie);
    tick();
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 2; }));
    int warnings = 0;
    for (auto& m : log.messages())
        warnings += m.find("called data multiple times! AVFileImageDataProvider(") == 0;
    EXPECT_EQ(warnings, 1);
}

TEST_F(FrameImages, IdleGeneratorsAreEvictedAtTheNextSweepAndSayGoodbye) {
    Answers answers;
    AVFileImageDataProvider provider(movie, CMTime::make(600, 600), *cache);
    provider.data([&](auto r) { answers.add("one", r); });
    settle(movie);
    tick();
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 1; }));
    // The answer comes before the batch's task has marked it done.
    settle(movie);
    const std::weak_ptr<AVImageGenerator> weak = cache->generator(movie);
    // 1.9 s after the last request: still kept.
    tick(1.7);
    EXPECT_TRUE(cache->contains(movie));
    tick(0.3);
    tick(1.0);
    EXPECT_FALSE(cache->contains(movie));
    // It ends once the last task that held it has run, and says so.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return lines("2026.12.17-10.00.00.0000/high-0.mp4 deinit successCount:1 failureCount:0").size() == 1;
    }));
    EXPECT_TRUE(weak.expired());
    // A new request makes a fresh generator.
    AVFileImageDataProvider again(movie, CMTime::make(600, 600), *cache);
    again.data([&](auto r) { answers.add("again", r); });
    settle(movie);
    tick();
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(decoders.made, 2);
}

TEST(FrameImageKeys, EqualFileAndTimeGiveEqualKeys) {
    const QUrl a = QUrl::fromLocalFile("/r/a.mp4");
    const QUrl b = QUrl::fromLocalFile("/r/b.mp4");
    EXPECT_EQ(frameImageCacheKey(a, CMTime::make(600, 600)), frameImageCacheKey(a, CMTime::make(600, 600)));
    EXPECT_NE(frameImageCacheKey(a, CMTime::make(600, 600)), frameImageCacheKey(b, CMTime::make(600, 600)));
    EXPECT_NE(frameImageCacheKey(a, CMTime::make(600, 600)), frameImageCacheKey(a, CMTime::make(1200, 600)));
    EXPECT_EQ(frameImageCacheKey(a, CMTime::make(1, 600)),
              "file:///r/a.mp4:CMTime(value: 1, timescale: 600, flags: 1, epoch: 0))");
}

TEST(FrameImagesAsync, RequestsOnOneFileRunOneAfterTheOtherEvenWhenTheFirstFails) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::string> events;
    struct Gate : FrameImageSource {
        std::mutex* mutex;
        std::condition_variable* cv;
        bool* release;
        std::vector<std::string>* events;
        std::optional<QImage> imageAt(CMTime time) override {
            std::unique_lock lock(*mutex);
            events->push_back("start " + std::to_string(time.value));
            if (time.value == 600) {
                cv->wait(lock, [&] { return *release; });
                events->push_back("fail 600");
                throw std::runtime_error("broken");
            }
            events->push_back("done " + std::to_string(time.value));
            QImage image(2, 2, QImage::Format_RGB32);
            image.fill(Qt::green);
            return image;
        }
    };
    AVImageGeneratorAsync generator(QUrl::fromLocalFile("/r/a.mp4"), [&](const QUrl&) {
        auto gate = std::make_unique<Gate>();
        gate->mutex = &mutex;
        gate->cv = &cv;
        gate->release = &release;
        gate->events = &events;
        return gate;
    });
    std::atomic<bool> firstThrew{false};
    std::thread first([&] {
        try {
            generator.request(CMTime::make(600, 600));
        } catch (const std::runtime_error&) {
            firstThrew = true;
        }
    });
    ASSERT_TRUE(testsupport::spinUntil([&] {
        std::lock_guard lock(mutex);
        return !events.empty();
    }));
    EXPECT_TRUE(generator.isBusy());
    QImage second;
    std::thread secondThread([&] { second = generator.request(CMTime::make(1200, 600)); });
    // The second waits while the first is held.
    testsupport::spin(200);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, (std::vector<std::string>{"start 600"}));
        release = true;
    }
    cv.notify_all();
    first.join();
    secondThread.join();
    EXPECT_TRUE(firstThrew);
    EXPECT_EQ(events, (std::vector<std::string>{"start 600", "fail 600", "start 1200", "done 1200"}));
    EXPECT_EQ(second.pixelColor(0, 0), QColor(Qt::green));
    EXPECT_FALSE(generator.isBusy());
}

TEST(FrameImagesAsync, TheSweepDropsGeneratorsThatAreNotBusy) {
    AVImageGeneratorCacheAsync cache(makeMovieImageSource, 0.05);
    auto generator = cache.generator(QUrl::fromLocalFile("/r/a.mp4"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return cache.count() == 0; }));
    EXPECT_NE(cache.generator(QUrl::fromLocalFile("/r/a.mp4")), generator);
}

// --- Real movies

struct Coloured {
    std::int64_t pts;
    QColor colour;
};

// A movie of one-second frames at timescale 600, each frame one colour.
std::vector<Coloured> makeColourMovie(const QString& folder, const QString& path, int frames) {
    std::vector<Coloured> result;
    for (int i = 0; i < frames; ++i) {
        // Every two frames differ by 60 in some channel.
        const QColor colour(30 + 60 * (i % 4), 30 + 60 * ((i / 4) % 4), 30 + 60 * ((i / 16) % 4));
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(colour);
        image.save(folder + QString("/f%1.png").arg(i, 4, 10, QChar('0')));
        result.push_back({static_cast<std::int64_t>(i) * 600, colour});
    }
    // Not QProcess: its vfork-style child runs ThreadSanitizer's hooks in our
    // address space and leaves the main thread's locking unobserved afterwards.
    const auto made = mnemix::runCmd(
        "/usr/bin/ffmpeg",
        {"-loglevel", "error", "-y", "-framerate", "1", "-i", (folder + "/f%04d.png").toStdString(), "-c:v",
         "libx264", "-g", "10", "-pix_fmt", "yuv444p", "-video_track_timescale", "600", path.toStdString()});
    EXPECT_EQ(made.status, 0) << made.stdErr;
    return result;
}

// Within what the movie's colour conversion changes; frames are 60 apart.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 25 && std::abs(a.green() - b.green()) <= 25 &&
           std::abs(a.blue() - b.blue()) <= 25;
}

TEST(FrameImagesOfMovies, PngBytesShowTheColourOfEachAskedFrame) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/2026.12.17-10.00.00.0000/high-0.mp4";
    QDir().mkpath(dir.path() + "/2026.12.17-10.00.00.0000");
    const auto frames = makeColourMovie(dir.path(), path, 40);
    AVImageGeneratorCache cache;
    Answers answers;
    std::vector<std::unique_ptr<AVFileImageDataProvider>> providers;
    for (int i : {33, 2, 17, 9, 25}) {
        providers.push_back(std::make_unique<AVFileImageDataProvider>(
            QUrl::fromLocalFile(path), CMTime::make(frames[i].pts, 600), cache));
        providers.back()->data([&answers, i](auto r) { answers.add(std::to_string(i), r); });
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 5; }, testsupport::hangGuard));
    std::lock_guard lock(answers.mutex);
    for (auto& [name, png] : answers.list) {
        ASSERT_TRUE(png.has_value()) << name;
        QImage image;
        ASSERT_TRUE(image.loadFromData(*png, "PNG")) << name;
        EXPECT_EQ(image.size(), QSize(320, 180));
        const QColor expected = frames[static_cast<std::size_t>(std::stoi(name))].colour;
        EXPECT_TRUE(near(image.pixelColor(160, 90), expected))
            << name << " got " << image.pixelColor(160, 90).name().toStdString() << " want "
            << expected.name().toStdString();
    }
}

// A time between two frames shows the earlier one, which was on screen then,
// and the log says how far from the asked time it is.
TEST(FrameImagesOfMovies, ATimeBetweenFramesGivesTheFrameShownThen) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/2026.12.17-10.00.00.0000/high-0.mp4";
    QDir().mkpath(dir.path() + "/2026.12.17-10.00.00.0000");
    const auto frames = makeColourMovie(dir.path(), path, 24);
    // The lines outlive the test: the generator's last holder may be a task
    // on its queue, which ends it, and its farewell line, after the test.
    struct Printed {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    const auto log = std::make_shared<Printed>();
    FrameImageEnvironment env;
    env.print = [log](const std::string& line) {
        std::lock_guard lock(log->mutex);
        log->lines.push_back(line);
    };
    AVImageGeneratorCache cache(env);
    struct Ask {
        std::int64_t pts;
        std::size_t frame;
    };
    // Asked after an exact frame of the same group, and just before the next.
    const std::vector<Ask> asks{{frames[5].pts + 7, 5},
                                {frames[9].pts, 9},
                                {frames[9].pts + 300, 9},
                                {frames[19].pts + 599, 19},
                                {frames[20].pts, 20}};
    Answers answers;
    std::vector<std::unique_ptr<AVFileImageDataProvider>> providers;
    for (std::size_t i = 0; i < asks.size(); ++i) {
        providers.push_back(std::make_unique<AVFileImageDataProvider>(QUrl::fromLocalFile(path),
                                                                      CMTime::make(asks[i].pts, 600), cache));
        providers.back()->data([&answers, i](auto r) { answers.add(std::to_string(i), r); });
    }
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return answers.size() == asks.size(); }, testsupport::hangGuard));
    {
        std::lock_guard lock(answers.mutex);
        for (auto& [name, png] : answers.list) {
            ASSERT_TRUE(png.has_value()) << name;
            QImage image;
            ASSERT_TRUE(image.loadFromData(*png, "PNG")) << name;
            const QColor expected = frames[asks[std::stoul(name)].frame].colour;
            EXPECT_TRUE(near(image.pixelColor(160, 90), expected))
                << name << " got " << image.pixelColor(160, 90).name().toStdString();
        }
    }
    std::lock_guard lock(log->mutex);
    std::vector<std::string> offsets;
    for (const auto& line : log->lines)
        if (line.find("generated different Frame offset") != std::string::npos) offsets.push_back(line);
    const std::string prefix =
        "2026.12.17-10.00.00.0000/high-0.mp4 AVImageGenerator - generated different Frame "
        "offset = CMTime(value: ";
    EXPECT_EQ(offsets, (std::vector<std::string>{prefix + "7, timescale: 600, flags: 1, epoch: 0)",
                                                 prefix + "300, timescale: 600, flags: 1, epoch: 0)",
                                                 prefix + "599, timescale: 600, flags: 1, epoch: 0)"}));
}

TEST(FrameImagesOfMovies, TheAsyncProviderGivesTheFrameAndNoDataForATimeWithoutOne) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/m.mp4";
    const auto frames = makeColourMovie(dir.path(), path, 8);
    AVImageGeneratorCacheAsync cache;
    AVFileImageDataProviderAsync provider(QUrl::fromLocalFile(path), CMTime::make(frames[5].pts, 600), cache);
    QImage image;
    ASSERT_TRUE(image.loadFromData(provider.data(), "PNG"));
    EXPECT_TRUE(near(image.pixelColor(10, 10), frames[5].colour));
    AVFileImageDataProviderAsync between(QUrl::fromLocalFile(path), CMTime::make(frames[5].pts + 7, 600),
                                         cache);
    try {
        between.data();
        FAIL() << "a time between frames has no image";
    } catch (const AVFileImageDataProviderError& e) {
        EXPECT_EQ(e.kind(), AVFileImageDataProviderError::Kind::noData);
    }
}

}  // namespace

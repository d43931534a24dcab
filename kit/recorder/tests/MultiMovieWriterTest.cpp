// test-labels: threads
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iomanip>
#include <sstream>

#include "EventLoop.h"
#include "LogCapture.h"
#include "MovieTestSupport.h"
#include "recorder/MultiMovieWriter.h"

namespace mnemix {
namespace {

using movietest::fileBytes;
using movietest::makeFrame;
using movietest::readMovie;

constexpr std::int64_t writerFirstPts = 1'765'000'000LL * 600 + 300;  // 06.12.2025 05:46:40.5 UTC
const std::vector<MovieWriter::Config> writerConfigs = {
    {640, 360, "high"}, {320, 180, "half"}, {161, 91, "small"}};

std::string hexDump(const std::vector<char>& bytes) {
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out << (i % 16 ? " " : (i ? "\n" : "")) << std::hex << std::setw(2) << std::setfill('0')
            << (static_cast<unsigned>(bytes[i]) & 0xff);
    return out.str();
}

void expectGolden(const std::filesystem::path& written, const std::string& fixture, bool text) {
    const auto actual = fileBytes(written);
    const auto expected = fileBytes(std::filesystem::path(PILVAR_TEST_FIXTURES) / fixture);
    ASSERT_FALSE(expected.empty()) << "missing fixture " << fixture;
    if (actual == expected) return;
    if (text)
        ADD_FAILURE() << fixture << " differs\n--- expected\n"
                      << std::string(expected.begin(), expected.end()) << "--- written\n"
                      << std::string(actual.begin(), actual.end());
    else
        ADD_FAILURE() << fixture << " differs\n--- expected\n"
                      << hexDump(expected) << "\n--- written\n"
                      << hexDump(actual);
}

class MultiMovieWriterTest : public ::testing::Test {
protected:
    std::filesystem::path folder(const std::string& name) const {
        return std::filesystem::path(dir.path().toStdString()) / name;
    }
    static Frame frame(int index) { return makeFrame(640, 360, index, writerFirstPts); }
    static void expectMovies(const std::filesystem::path& url, const std::vector<std::int64_t>& pts) {
        for (const auto& config : writerConfigs) {
            SCOPED_TRACE(config.fileName());
            const auto movie = readMovie(url / config.fileName());
            ASSERT_TRUE(movie.opened);
            EXPECT_EQ(movie.timeBase.den, 600);
            EXPECT_EQ(movie.width, config.width);
            EXPECT_EQ(movie.height, config.height);
            EXPECT_EQ(movie.pts, pts);
            EXPECT_EQ(movie.decodedFrames, static_cast<int>(pts.size()));
        }
    }
    static std::vector<std::int64_t> steps(int count) {
        std::vector<std::int64_t> pts;
        for (int k = 0; k < count; ++k) pts.push_back(k * 10);
        return pts;
    }
    QTemporaryDir dir;
};

TEST_F(MultiMovieWriterTest, FlushWritesSideFilesOnceAndMakesTheMoviesReadable) {
    const auto url = folder("rec");
    MultiMovieWriter group(url, frame(0), writerConfigs);
    EXPECT_EQ(fileBytes(url / "recorder.pid"), [] {
        const std::string pid = std::to_string(::getpid());
        return std::vector<char>(pid.begin(), pid.end());
    }());
    EXPECT_FALSE(fileBytes(url / "encoderList").empty());
    for (const auto& config : writerConfigs)
        EXPECT_TRUE(std::filesystem::exists(url / (config.fileName() + ".compressorInfo")));

    std::optional<std::vector<RecordingFrame>> flushed;
    group.flush([&](const std::vector<RecordingFrame>& frames) { flushed = frames; });
    ASSERT_TRUE(flushed);
    EXPECT_TRUE(flushed->empty()) << "nothing recorded yet";
    EXPECT_EQ(std::filesystem::file_size(url / "frames.pts"), 0u);

    for (int i = 0; i < 3; ++i) group.write(frame(i));
    flushed.reset();
    group.flush([&](const std::vector<RecordingFrame>& frames) { flushed = frames; });
    ASSERT_TRUE(flushed);
    const std::vector<RecordingFrame> expected = {{group.number(), writerFirstPts, 0},
                                                  {group.number(), writerFirstPts + 600, 10},
                                                  {group.number(), writerFirstPts + 1200, 20}};
    EXPECT_EQ(*flushed, expected);
    expectGolden(url / "frames.pts", "frames.pts", false);
    expectGolden(url / "mouseLocations.dat", "mouseLocations.dat", false);
    expectGolden(url / "frames.log", "frames.log", true);
    expectMovies(url, steps(3));
    EXPECT_EQ(group.description(),
              "[MultiMovieWriter] " + group.writerGroupName() +
                  " framesWritten:3, lastFrame:06.12.2025 05:46:42.5000, lastWritten:06.12.2025 "
                  "05:46:42.5000, framesFlushed: 3, lastFlushed: 06.12.2025 05:46:42.5000");

    // A flush without new frames touches nothing.
    const auto sizeBefore = std::filesystem::file_size(url / (writerConfigs[0].fileName()));
    flushed.reset();
    group.flush([&](const std::vector<RecordingFrame>& frames) { flushed = frames; });
    ASSERT_TRUE(flushed);
    EXPECT_TRUE(flushed->empty());
    expectGolden(url / "frames.pts", "frames.pts", false);
    expectGolden(url / "frames.log", "frames.log", true);
    EXPECT_EQ(std::filesystem::file_size(url / writerConfigs[0].fileName()), sizeBefore);
}

TEST_F(MultiMovieWriterTest, CloseRecordsEveryFrameRemovesThePidAndRefusesWhatFollows) {
    const auto url = folder("rec");
    MultiMovieWriter group(url, frame(0), writerConfigs);
    for (int i = 0; i < 4; ++i) group.write(frame(i));
    group.flush({});
    group.write(frame(4));  // right before close
    bool completed = false;
    group.close([&] { completed = true; });
    EXPECT_TRUE(completed);

    EXPECT_FALSE(std::filesystem::exists(url / "recorder.pid"));
    EXPECT_EQ(std::filesystem::file_size(url / "frames.pts"), 5u * 8);
    EXPECT_EQ(std::filesystem::file_size(url / "mouseLocations.dat"), 5u * 16);
    EXPECT_TRUE(group.writers().empty());
    expectMovies(url, steps(5));
    const auto boxes = movietest::topLevelBoxes(url / writerConfigs[0].fileName());
    EXPECT_EQ(boxes.back(), "mfra");

    auto refusedAsClosed = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const MovieWriterError& error) {
            return error.code() == MovieWriterError::Code::closed;
        }
        return false;
    };
    EXPECT_TRUE(refusedAsClosed([&] { group.write(frame(5)); }));
    bool called = false;
    EXPECT_TRUE(refusedAsClosed([&] { group.flush([&](const auto&) { called = true; }); }));
    EXPECT_TRUE(refusedAsClosed([&] { group.close([&] { called = true; }); }));
    EXPECT_FALSE(called);
    EXPECT_EQ(std::filesystem::file_size(url / "frames.pts"), 5u * 8);
}

TEST_F(MultiMovieWriterTest, GroupsAreNumberedInOrderAndAnExistingFolderUsesUpANumber) {
    const std::uint32_t first = MultiMovieWriter::nextNumber();
    auto a = std::make_unique<MultiMovieWriter>(folder("a"), frame(0), writerConfigs);
    EXPECT_EQ(a->number(), first);

    const auto taken = folder("taken");
    std::filesystem::create_directories(taken);
    { std::ofstream(taken / "keep") << "x"; }
    try {
        MultiMovieWriter b(taken, frame(0), writerConfigs);
        FAIL() << "an existing folder was used";
    } catch (const MovieWriterError& error) {
        EXPECT_EQ(error.code(), MovieWriterError::Code::mediaFileAlreadyExists);
        EXPECT_EQ(error.path(), taken.string());
    }
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(taken), std::filesystem::directory_iterator()), 1);

    MultiMovieWriter c(folder("c"), frame(0), writerConfigs);
    EXPECT_EQ(c.number(), first + 2);
    a->close({});
    a.reset();
    const auto paths = MultiMovieWriter::framesPtsPaths();
    EXPECT_EQ(paths.at(first), folder("a") / "frames.pts");
    EXPECT_EQ(paths.at(first + 1), taken / "frames.pts");
    EXPECT_EQ(paths.at(first + 2), folder("c") / "frames.pts");
}

TEST_F(MultiMovieWriterTest, IncompatibleFrameIsRefusedAndChangesNothing) {
    const auto url = folder("rec");
    MultiMovieWriter group(url, frame(0), writerConfigs);
    group.write(frame(0));
    const CMTime last = group.lastFrameTime();

    struct Case {
        const char* name;
        Frame frame;
    };
    Frame otherColorSpace = frame(1);
    otherColorSpace.config.colorSpaceName = "Display P3";
    const Case cases[] = {
        {"other size", makeFrame(800, 600, 1, writerFirstPts)},
        {"other colour space", otherColorSpace},
        {"other day", makeFrame(640, 360, 1, writerFirstPts + 86400LL * 600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            group.write(c.frame);
            ADD_FAILURE() << "accepted";
        } catch (const MultiMovieWriterError& error) {
            EXPECT_EQ(error.code(), MultiMovieWriterError::Code::frameIncompatible);
        }
        EXPECT_EQ(group.lastFrameTime(), last);
    }
    std::vector<RecordingFrame> flushed;
    group.flush([&](const auto& frames) { flushed = frames; });
    EXPECT_EQ(flushed.size(), 1u);
    for (const auto& writer : group.writers()) EXPECT_EQ(writer->framesSentToCompressorCount, 1);
}

TEST_F(MultiMovieWriterTest, FrameThatFailsToCompressLeavesAGapInsteadOfShiftingLaterFrames) {
    const auto url = folder("rec");
    testsupport::LogCapture logs;
    MultiMovieWriter group(url, frame(0), writerConfigs);
    for (int i = 0; i < 5; ++i) {
        Frame f = frame(i);
        if (i == 2) f.cgImage = QImage();  // same key, no pixels
        group.write(f);
    }
    std::vector<RecordingFrame> flushed;
    group.flush([&](const auto& frames) { flushed = frames; });
    ASSERT_EQ(flushed.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(flushed[i].pos, i * 10);
        EXPECT_EQ(flushed[i].pts, writerFirstPts + i * 600);
    }
    EXPECT_EQ(std::filesystem::file_size(url / "frames.pts"), 5u * 8);
    // Frames 3 and 4 keep their own times: the picture at pos 30 is frame 3.
    expectMovies(url, {0, 10, 30, 40});
    EXPECT_TRUE(logs.contains("[MovieWriter] failed to write frame to compressor, ignoring: status="));
    group.close({});
}

TEST_F(MultiMovieWriterTest, MoviesAreReadableAfterEveryFlushWhileBeingWritten) {
    const auto url = folder("rec");
    MultiMovieWriter group(url, frame(0), writerConfigs);
    int written = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 10; ++i) group.write(frame(written++));
        group.flush({});
        expectMovies(url, steps(written));
        EXPECT_EQ(std::filesystem::file_size(url / "frames.pts"), static_cast<std::uintmax_t>(written) * 8);
    }
    group.close({});
}

// Holds a writer's queue, as a hung encoder would, until opened. After the
// hang guard it lets go by itself, so a caller that waits for the queue
// regardless fails the test instead of hanging it.
class QueueGate {
public:
    explicit QueueGate(DispatchQueue& queue) {
        queue.async([opened = opened_.get_future().share(), expired = expired_] {
            if (opened.wait_for(testsupport::hangGuard) == std::future_status::timeout) *expired = true;
        });
    }
    ~QueueGate() { open(); }
    void open() {
        if (!isOpen_) opened_.set_value();
        isOpen_ = true;
    }
    bool expired() const { return *expired_; }

private:
    std::promise<void> opened_;
    std::shared_ptr<std::atomic<bool>> expired_ = std::make_shared<std::atomic<bool>>(false);
    bool isOpen_ = false;
};

int recorderErrors(const testsupport::LogCapture& logs, const std::string& text) {
    int count = 0;
    for (const auto& r : logs.records())
        if (r.category == "MnemixKit.Recorder" && r.type == QtCriticalMsg && r.message == text) ++count;
    return count;
}

TEST_F(MultiMovieWriterTest, FlushThatTimesOutGoesOnAndItsLateWorkWritesNothingTwice) {
    const auto url = folder("rec");
    testsupport::LogCapture logs;
    MultiMovieWriter group(url, frame(0), writerConfigs);
    group.setWaitSeconds(0.3);
    for (int i = 0; i < 3; ++i) group.write(frame(i));
    QueueGate hung(group.writers()[0]->asyncQueue());

    std::optional<std::vector<RecordingFrame>> flushed;
    group.flush([&](const auto& frames) { flushed = frames; });
    EXPECT_FALSE(hung.expired()) << "the flush waited for the held writer";
    EXPECT_EQ(recorderErrors(logs, "[MultiMovieWriter] flush timed out, ignoring"), 1);
    // Frames whose fragment is not known to be on disk are not listed yet.
    ASSERT_TRUE(flushed);
    EXPECT_TRUE(flushed->empty());
    EXPECT_EQ(std::filesystem::file_size(url / "frames.pts"), 0u);

    // Writing goes on while the writer is held; its late flush comes first
    // on its queue, then the next flush.
    hung.open();
    group.setWaitSeconds(MultiMovieWriter::defaultWaitSeconds);
    for (int i = 3; i < 5; ++i) group.write(frame(i));
    flushed.reset();
    group.flush([&](const auto& frames) { flushed = frames; });
    // The next flush lists them, once the late flush has made them readable.
    ASSERT_TRUE(flushed);
    ASSERT_EQ(flushed->size(), 5u);
    EXPECT_EQ((*flushed)[0].pos, 0);
    EXPECT_EQ(std::filesystem::file_size(url / "frames.pts"), 5u * 8);
    EXPECT_EQ(std::filesystem::file_size(url / "mouseLocations.dat"), 5u * 16);
    expectMovies(url, steps(5));

    group.close({});
    EXPECT_EQ(recorderErrors(logs, "[MultiMovieWriter] flush timed out, ignoring"), 1);
    EXPECT_EQ(std::filesystem::file_size(url / "frames.pts"), 5u * 8);
    expectMovies(url, steps(5));
}

TEST_F(MultiMovieWriterTest, CloseThatTimesOutReturnsAndTheLateCloseStillFinishesTheMovie) {
    const auto url = folder("rec");
    testsupport::LogCapture logs;
    auto group = std::make_unique<MultiMovieWriter>(url, frame(0), writerConfigs);
    group->setWaitSeconds(0.3);
    for (int i = 0; i < 3; ++i) group->write(frame(i));
    const std::string heldMovie = group->writers()[0]->outputURL().string();
    QueueGate hung(group->writers()[0]->asyncQueue());
    auto released = [&] {
        for (const auto& config : writerConfigs)
            if (!logs.contains("[MovieWriter] deinit [MovieWriter] " + (url / config.fileName()).string() +
                               " "))
                return false;
        return true;
    };

    bool completed = false;
    group->close([&] { completed = true; });
    EXPECT_FALSE(hung.expired()) << "the close waited for the held writer";
    EXPECT_TRUE(completed);
    EXPECT_EQ(recorderErrors(logs, "[MultiMovieWriter] close timed out, ignoring"), 1);
    EXPECT_TRUE(group->writers().empty());
    EXPECT_FALSE(std::filesystem::exists(url / "recorder.pid"));
    // Nothing is listed before the held movie is on disk.
    EXPECT_EQ(std::filesystem::file_size(url / "frames.pts"), 0u);

    // The group may be gone before the held writer finishes; the late close
    // lists the last frames once every movie holds them.
    group.reset();
    EXPECT_FALSE(logs.contains("[MovieWriter] deinit [MovieWriter] " + heldMovie + " "));
    hung.open();
    ASSERT_TRUE(testsupport::spinUntil(released));
    expectMovies(url, steps(3));
    EXPECT_EQ(movietest::topLevelBoxes(heldMovie).back(), "mfra");
    EXPECT_EQ(std::filesystem::file_size(url / "frames.pts"), 3u * 8);
    const auto log = fileBytes(url / "frames.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    EXPECT_EQ(std::filesystem::file_size(url / "mouseLocations.dat"), 3u * 16);
}

// The writer process of the kill test: writes and flushes until killed,
// telling its parent how many frames each flush made readable.
[[noreturn]] void runKilledChild(const std::filesystem::path& url) {
    MultiMovieWriter group(url, makeFrame(640, 360, 0, writerFirstPts), writerConfigs);
    int written = 0;
    for (;;) {
        for (int i = 0; i < 7; ++i) group.write(makeFrame(640, 360, written++, writerFirstPts));
        group.flush({});
        std::printf("flushed %d\n", written);
        std::fflush(stdout);
    }
}

TEST_F(MultiMovieWriterTest, KilledWriterLeavesEveryFlushedFrameReadable) {
    if (const char* child = std::getenv("PILVAR_KILLED_WRITER_FOLDER")) runKilledChild(child);

    const auto url = folder("killed");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PILVAR_KILLED_WRITER_FOLDER", QString::fromStdString(url.string()));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QCoreApplication::applicationFilePath(),
                  {"--gtest_filter=MultiMovieWriterTest.KilledWriterLeavesEveryFlushedFrameReadable"});
    ASSERT_TRUE(process.waitForStarted(testsupport::hangGuardMs));
    int flushedInChild = 0;
    while (flushedInChild < 21 && process.waitForReadyRead(testsupport::hangGuardMs)) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith("flushed ")) flushedInChild = line.mid(8).toInt();
        }
    }
    ASSERT_GE(flushedInChild, 21) << process.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);  // mid-movie, maybe mid-flush
    process.waitForFinished();

    const auto ptsSize = std::filesystem::file_size(url / "frames.pts");
    ASSERT_EQ(ptsSize % 8, 0u);
    const auto named = static_cast<int>(ptsSize / 8);
    EXPECT_GE(named, flushedInChild);
    EXPECT_TRUE(std::filesystem::exists(url / "recorder.pid"));
    for (const auto& config : writerConfigs) {
        SCOPED_TRACE(config.fileName());
        const auto movie = readMovie(url / config.fileName());
        ASSERT_TRUE(movie.opened);
        // Every frame named in frames.pts is in the movie at its own time.
        ASSERT_GE(movie.pts.size(), static_cast<std::size_t>(named));
        ASSERT_GE(movie.decodedFrames, named);
        for (int k = 0; k < named; ++k) EXPECT_EQ(movie.pts[k], k * 10);
    }
}

}  // namespace
}  // namespace mnemix

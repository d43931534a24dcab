// test-labels: threads
// test-batch: alone
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "EventLoop.h"
#include "LogCapture.h"
#include "PtsFixture.h"
#include "common/MainThread.h"
#include "framekit/FrameReaderResult.h"
#include "framekit/PtsCache.h"

using namespace mnemix;
using ptsfixture::Folder;
using Result = FrameReaderResult;

namespace {

// The shared HLS debug log reads the environment on first use: point it at
// a file of this run before any test runs.
const std::string hlsLog = [] {
    const std::string path =
        QDir::tempPath().toStdString() + "/framekit-hls-" + std::to_string(::getpid()) + ".log";
    ::setenv("HLS_DEBUG", path.c_str(), 1);
    ::unsetenv("HLS_DEBUG_LEVEL");
    return path;
}();
const struct RemoveLog {
    ~RemoveLog() { std::remove(hlsLog.c_str()); }
} removeLog;

std::string hlsLogText() {
    std::ifstream in(hlsLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void expectLogged(const std::vector<std::string>& lines) {
    const std::string log = hlsLogText();
    for (const auto& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n---\n" << log;
}

class FrameReaderResultTest : public ::testing::Test {
protected:
    void SetUp() override { PtsCache::shared().removeAllObjects(); }
    void TearDown() override { FrameReaderLog::setLogger({}); }

    // A recording folder "rec" with these frames and movies.
    Result recording(const std::vector<std::int64_t>& frames, const std::vector<std::string>& files) {
        for (const auto& name : files) folder.file("rec/" + name, name);
        Result result;
        result.setPtsFiles({std::make_shared<PtsFile>(folder.pts("rec/frames.pts", frames))});
        return result;
    }

    std::string rec(const std::string& name) const { return folder.path() + "/rec/" + name; }

    Folder folder;
};

}  // namespace

TEST_F(FrameReaderResultTest, NearestIndexIsTheFirstFrameAtOrAfter) {
    Result result;
    result.frames = {100, 200, 300};
    const std::vector<std::pair<std::int64_t, std::optional<std::size_t>>> cases = {
        {50, 0}, {100, 0}, {150, 1}, {199, 1}, {300, 2}, {301, std::nullopt},
    };
    for (const auto& [time, index] : cases) EXPECT_EQ(result.nearestIndex(time), index) << time;
    EXPECT_EQ(Result().nearestIndex(0), std::nullopt);
    EXPECT_EQ(result.firstFrame(), 100);
    EXPECT_EQ(result.lastFrame(), 300);
    EXPECT_EQ(Result().lastFrame(), std::nullopt);
}

TEST_F(FrameReaderResultTest, MovPosTakesTheNearerFrameAndTheLaterOnATie) {
    const Result result = recording({100, 200, 300}, {"movie-half-5x5.mov", "movie-high-10x10.mov"});
    struct Case {
        std::int64_t at;
        MovFileResolution dimension;
        std::string movie;
        std::int64_t pos, diff;
    };
    const std::vector<Case> cases = {
        {150, MovFileResolution::high, "movie-high-10x10.mov", 10, 50},  // tie: later frame
        {140, MovFileResolution::high, "movie-high-10x10.mov", 0, -40},
        {160, MovFileResolution::half, "movie-half-5x5.mov", 10, 40},
        {50, MovFileResolution::high, "movie-high-10x10.mov", 0, 50},  // before the first frame
        {300, MovFileResolution::half, "movie-half-5x5.mov", 20, 0},
    };
    for (const Case& c : cases) {
        const auto found = result.movPos(c.at, c.dimension);
        ASSERT_TRUE(found.has_value()) << c.at;
        EXPECT_EQ(found->path, rec(c.movie)) << c.at;
        EXPECT_EQ(found->pos, CMTime::make(c.pos, 600)) << c.at;
        EXPECT_EQ(found->diff, c.diff) << c.at;
    }
}

TEST_F(FrameReaderResultTest, MovPosWithoutFrameOrResolutionLogs) {
    const Result result = recording({100, 200, 300}, {"movie-half-5x5.mov", "movie-high-10x10.mov"});
    std::vector<std::string> hooked;
    FrameReaderLog::setLogger([&](const std::string& line) { hooked.push_back(line); });
    testsupport::LogCapture log;

    EXPECT_EQ(result.movPos(150, MovFileResolution::small), std::nullopt);
    EXPECT_EQ(result.movPos(301, MovFileResolution::high), std::nullopt);
    EXPECT_EQ(hooked, (std::vector<std::string>{"FrameReader: no frame for 01.01.1970 00:00:00.2500",
                                                "FrameReader: no frame for 01.01.1970 00:00:00.5016"}));
    EXPECT_TRUE(log.contains("[FrameReader] no frame for 01.01.1970 00:00:00.2500"));
}

TEST_F(FrameReaderResultTest, SetPtsFilesMergesSortsAndDropsDeletedFrames) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::int64_t>> files;
        std::unordered_set<std::int64_t> deleted;
        std::vector<std::int64_t> frames;
    };
    const std::vector<Case> cases = {
        {"two files interleaved with duplicates",
         {{300, 100, 200}, {250, 100, 50}},
         {},
         {50, 100, 200, 250, 300}},
        {"deleted frames and all their copies", {{1, 2, 3}, {2, 3, 4}}, {2, 9}, {1, 3, 4}},
        {"the only frame deleted", {{600000}}, {600000}, {}},
        {"no files", {}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<PtsFile>> files;
        for (std::size_t i = 0; i < c.files.size(); ++i)
            files.push_back(std::make_shared<PtsFile>(
                folder.pts(std::string(c.name) + "/" + std::to_string(i) + "/frames.pts", c.files[i])));
        Result result;
        result.deletedFrames = c.deleted;
        testing::internal::CaptureStdout();
        result.setPtsFiles(files);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.frames, c.frames) << c.name;
        EXPECT_EQ(result.ptsCount(), static_cast<int>(c.files.size())) << c.name;
        EXPECT_NE(out.find("loaded frames: " + std::to_string(c.frames.size()) + " " +
                           std::to_string(8 * c.frames.size())),
                  std::string::npos)
            << out;
    }
}

TEST_F(FrameReaderResultTest, OnlyUncheckedRecordingFilesMayChange) {
    const auto open = std::make_shared<PtsFile>(folder.pts("a/frames.pts", {1}));
    const auto checked = std::make_shared<PtsFile>(folder.pts("b/frames.pts", {2}));
    folder.file("b/checked");
    const auto missing = std::make_shared<PtsFile>(folder.path() + "/c/frames.pts");
    Result result;
    result.setPtsFiles({open, checked, missing});
    EXPECT_EQ(result.frames, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(result.dataMayChangePtsFiles, (std::vector<std::shared_ptr<PtsFile>>{open, missing}));

    const auto chunk = std::make_shared<PtsFile>(
        folder.pts("c/2023.05.04-10.11.12.5000-17-5994-movie-high-3456x2234-a1.pts", {}));
    result.add(chunk);
    result.add(std::make_shared<PtsFile>(folder.pts("d/frames.pts", {3})));
    EXPECT_EQ(result.ptsCount(), 5);
    EXPECT_EQ(result.dataMayChangePtsFiles.size(), 3u);
    EXPECT_EQ(result.frames, (std::vector<std::int64_t>{1, 2}));  // add() leaves frames alone
}

TEST_F(FrameReaderResultTest, RangesSplitAtGapsOverTenSeconds) {
    using Range = Result::MnemixRange;
    struct Case {
        const char* name;
        std::vector<std::int64_t> frames;
        std::vector<Range> ranges;
    };
    const std::vector<Case> cases = {
        {"two stretches", {0, 600, 1200, 9000, 9600}, {{0, 1200, 2}, {9000, 9600, 1}}},
        {"gap of exactly 10 s", {0, 6000}, {{0, 6000, 1}}},
        {"gap just over 10 s", {0, 6001}, {{0, 0, 0}, {6001, 6001, 0}}},
        {"single frame", {42}, {{42, 42, 0}}},
        {"no frames", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Result::ranges(c.frames), c.ranges) << c.name;

    const Range range{0, 9600, 1};
    EXPECT_DOUBLE_EQ(range.duration(), 16.0);
    EXPECT_EQ(range.description(),
              "1970-01-01 00:00:00 +0000 - 1970-01-01 00:00:16 +0000 duration:16 frames:1");
    EXPECT_DOUBLE_EQ(range.dateRange().second.timeIntervalSince1970(), 16.0);
}

TEST_F(FrameReaderResultTest, GetRangesDeliversOnTheMainQueue) {
    bool called = false;
    Result().getRanges([&](std::vector<Result::MnemixRange> ranges) {
        called = true;
        EXPECT_TRUE(ranges.empty());
    });
    EXPECT_TRUE(called);  // at once without frames

    Result result;
    result.frames = {0, 600, 1200, 9000, 9600};
    std::optional<std::vector<Result::MnemixRange>> delivered;
    bool onMain = false;
    result.getRanges([&](std::vector<Result::MnemixRange> ranges) {
        onMain = isMainThread();
        delivered = std::move(ranges);
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return delivered.has_value(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(delivered->size(), 2u);
}

TEST_F(FrameReaderResultTest, BestPathAndPosPrefersLocalSegments) {
    const std::vector<std::string> movies = {"movie-high-10x10.mov", "movie-half-5x5.mov",
                                             "movie-small-2x2.mov"};
    std::vector<std::string> withPlaylists = movies;
    for (const char* res : {"high", "half", "small"})
        withPlaylists.push_back(std::string("movie-") + res + ".m3u8");
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::optional<MovFileResolution> only;
        std::int64_t frame;
        std::optional<std::string> movie;
        std::int64_t pos;
    };
    const std::vector<Case> cases = {
        {"no playlists: high", movies, {}, 1200, "movie-high-10x10.mov", 10},
        {"asked resolution", movies, MovFileResolution::half, 1200, "movie-half-5x5.mov", 10},
        {"not a frame exactly", movies, {}, 1201, {}, 0},
        {"playlists, no segment files: small", withPlaylists, {}, 1200, "movie-small-2x2.mov", 10},
        {"half segment present",
         [&] {
             auto files = withPlaylists;
             files.push_back("half-0.m4s");
             return files;
         }(),
         {},
         600,
         "movie-half-5x5.mov",
         0},
        {"high segment present",
         [&] {
             auto files = withPlaylists;
             files.push_back("half-0.m4s");
             files.push_back("high-0.m4s");
             return files;
         }(),
         {},
         600,
         "movie-high-10x10.mov",
         0},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder.path() + "/rec");
        for (const char* res : {"high", "half", "small"})
            folder.file(std::string("rec/movie-") + res + ".m3u8.src",
                        ptsfixture::playlist({{2, std::string(res) + "-0.m4s"}}));
        std::vector<std::string> files;
        for (const auto& name : c.files) {
            if (name.ends_with(".m3u8"))
                std::filesystem::rename(rec(name + ".src"), rec(name));
            else
                files.push_back(name);
        }
        PtsCache::shared().removeAllObjects();
        const Result result = recording({600, 1200, 1800}, files);
        const auto found = result.bestPathAndPos(c.frame, c.only);
        if (!c.movie) {
            EXPECT_EQ(found, std::nullopt) << c.name;
            continue;
        }
        EXPECT_EQ(found, (Result::PathAndPos{rec(*c.movie), c.pos})) << c.name;
    }

    const std::string rel = rec("").substr(1);
    expectLogged({
        "WARN  checkSegmentAvailability - segment file missing: high-0.m4s, frameTime: 0.02s, resolution: "
        "high, "
        "movie: " +
            rel + "movie-high-10x10.mov",
        "TRACE checkSegmentAvailability - segment found: high-0.m4s, frameTime: 0.00s, framePos: 0, "
        "resolution: "
        "high, movie: " +
            rel + "movie-high-10x10.mov",
    });
}

TEST_F(FrameReaderResultTest, SegmentCheckReportsEveryOutcome) {
    folder.file("rec/movie-high.m3u8", ptsfixture::playlist({{0.01, "high-0.m4s"}}));
    const Result result = recording({600, 1200, 1800}, {"movie-high-10x10.mov", "movie-small-2x2.mov"});
    EXPECT_EQ(result.bestPathAndPos(1800), (Result::PathAndPos{rec("movie-small-2x2.mov"), 20}));

    const std::string rel = rec("").substr(1);
    expectLogged({
        "ERROR checkSegmentAvailability - segment NOT FOUND for frameTime: 0.03s, framePos: 20, resolution: "
        "high, "
        "playlist duration: 0.01s, segments: 1, range: 0.00s - 0.01s, movie: " +
            rel + "movie-high-10x10.mov",
        "DEBUG checkSegmentAvailability - no movie position found for resolution: half",
        "WARN  checkSegmentAvailability - no playlist found for resolution: small, frameTime: 0.03s, "
        "framePos: 20, "
        "movie: " +
            rel + "movie-small-2x2.mov",
    });
}

TEST_F(FrameReaderResultTest, PlaylistMoviesPlayThroughTheServerAddress) {
    const std::string base = folder.path();
    SingleMovie::setHlsPathMapper([base](const std::string& path) {
        std::string mapped = path;
        mapped.replace(0, base.size(), "http://127.0.0.1:4711");
        return mapped;
    });
    folder.file("rec/movie-high-10x10.m3u8", ptsfixture::playlist({{2, "high-0.m4s"}}));
    folder.file("rec/high-0.m4s");
    Result result = recording({600}, {"movie-high-10x10.mov"});
    const Result copy = result;
    result.switchToHLS(base + "/rec/");
    const auto found = copy.bestPathAndPos(600);
    SingleMovie::setHlsPathMapper({});

    // The copy shares the PtsFile, so it sees the switch too.
    EXPECT_EQ(found, (Result::PathAndPos{"http://127.0.0.1:4711/rec/movie-high-10x10.m3u8", 0}));
    expectLogged(
        {"segment found: high-0.m4s, frameTime: 0.00s, framePos: 0, resolution: high, "
         "movie: rec/movie-high-10x10.m3u8"});
}

// test-labels: threads
#include <gtest/gtest.h>

#include "MovieChunkFixtures.h"
#include "framekit/tests/CodedMovies.h"
#include "moviechunks/FrameVerifier.h"

namespace {

using namespace mnemix;
using namespace chunkfixtures;

struct ChunkPair {
    fs::path movie;
    fs::path pts;
};

// A chunk as the chunker names it, with its timestamp file.
ChunkPair writeChunk(const fs::path& folder, const MovieSpec& spec, const std::string& colorId = "",
                     std::int64_t spanAdjust = 0, std::optional<int> entries = std::nullopt) {
    const auto times = frameTimes(entries.value_or(spec.frames), firstTime, 10);
    const std::string name = getChunkName(times.front(), static_cast<std::int64_t>(times.size()),
                                          times.back() - times.front() + spanAdjust,
                                          ResolutionSpecifier::high, spec.width, spec.height, colorId);
    ChunkPair pair{folder / (name + ".mov"), folder / (name + ".pts")};
    writeMovie(pair.movie, spec);
    writeTimes(pair.pts, times);
    return pair;
}

TEST(FrameVerifier, AGoodChunkPassesWithFiveReportsPerPass) {
    const fs::path folder = scratch("good");
    MovieSpec spec;
    const ChunkPair chunk = writeChunk(folder, spec);
    Reports reports;
    FrameVerifier(chunk.movie, false, true, chunk.pts, reports.callback()).process();

    ASSERT_EQ(reports.all.size(), 18u) << "3 starts and 5 reports in each of the 3 passes";
    EXPECT_EQ(reports.all[0].message, "Verifying " + chunk.movie.string() + " with AVKit");
    EXPECT_EQ(reports.all[1].percent, 3);
    EXPECT_EQ(reports.all[1].url, chunk.movie);
    EXPECT_EQ(reports.all[1].message, "1/30 frames at PTS: 0");
    EXPECT_EQ(reports.all[2].message, "7/30 frames at PTS: 100000");
    EXPECT_EQ(reports.all[5].percent, 83);
    EXPECT_EQ(reports.all[6].message, "Verifying " + chunk.movie.string() + " with FFmpeg");
    EXPECT_EQ(reports.all[8].message, "7/30 frames at PTS: 60");
    EXPECT_EQ(reports.all[12].message, "Verifying " + chunk.pts.string());
    EXPECT_EQ(reports.all[13].percent, 0) << "the timestamp pass counts from k";
    EXPECT_EQ(reports.all[13].url, chunk.pts);
    EXPECT_EQ(reports.all[13].message, "1/30 frames at timestamp: 2025-12-06 05:46:40 +0000 and PTS: 0");
    EXPECT_EQ(reports.all[14].message, "7/30 frames at timestamp: 2025-12-06 05:46:40 +0000 and PTS: 60");
    EXPECT_EQ(reports.all[17].percent, 80);

    // Dumping replaces the per-frame reports with printed lines.
    Reports dumped;
    testing::internal::CaptureStdout();
    FrameVerifier(chunk.movie, true, true, chunk.pts, dumped.callback()).process();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(dumped.all.size(), 3u);
    EXPECT_NE(printed.find("\t     DTS       PTS      Size       Dur    Key\n"), std::string::npos);
    EXPECT_NE(printed.find("sub-type: avc1, size: 160x96, frames: 30, packets: 30, duration: 500010\n"),
              std::string::npos);
    EXPECT_NE(printed.find("\t                    Time       PTS\n\t2025.12.06-05.46.40.0000         0\n"),
              std::string::npos);
    // The first frame line: dts, pts, size, 16667 µs and the key mark.
    EXPECT_NE(printed.find("     16667     *\n"), std::string::npos);

    // Without a timestamp file only the two movie passes run, without percentages.
    Reports plain;
    FrameVerifier(chunk.movie, false, std::nullopt, std::nullopt, plain.callback()).process();
    EXPECT_EQ(plain.all.size(), 2u);
    EXPECT_TRUE(plain.withPercent().empty());
}

TEST(FrameVerifier, TimestampFileSizes) {
    const fs::path folder = scratch("sizes");
    MovieSpec spec;
    spec.frames = 5;
    const fs::path movie = folder / "movie-high-160x96.mov";
    writeMovie(movie, spec);
    const std::string eightBytes(8, '\1');
    writeBytes(folder / "short.pts", eightBytes.substr(0, 7));
    writeBytes(folder / "one.pts", eightBytes + eightBytes.substr(0, 7));
    auto error = frameSupportError([&] { FrameVerifier(movie, true, true, folder / "short.pts"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->textForm(),
              "invalidRecording(\"empty file\", Optional(" + fileURLText(folder / "short.pts") + "))");
    // One entry against five frames: more frames than entries pass.
    Reports reports;
    FrameVerifier(movie, false, true, folder / "one.pts", reports.callback()).process();
    EXPECT_TRUE(reports.contains("1/1 frames at PTS: 0"));
}

TEST(FrameVerifier, InitialiserRefusesPaths) {
    const fs::path folder = scratch("paths");
    MovieSpec spec;
    spec.frames = 2;
    const fs::path movie = folder / "m.mov";
    writeMovie(movie, spec);
    fs::create_directory(folder / "dir.pts");
    struct Case {
        fs::path movie;
        std::optional<fs::path> pts;
        std::string message;
        fs::path url;
    };
    const Case cases[] = {
        {folder / "none.mov", std::nullopt, "path does not exist", folder / "none.mov"},
        {folder, std::nullopt, "path is a folder", folder},
        {movie, folder / "none.pts", "path does not exist", folder / "none.pts"},
        {movie, folder / "dir.pts", "path is a folder", folder / "dir.pts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.string());
        const auto error = frameSupportError([&] { FrameVerifier(c.movie, true, true, c.pts); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), FrameSupportError::Case::invalidArg);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->url(), c.url);
    }
}

// Every check of the movie passes and the chunk-name checks, each with the
// case that breaks it.
TEST(FrameVerifier, BrokenMoviesAndChunksFailWithTheirMessage) {
    const fs::path folder = scratch("broken");
    const auto profile = iccProfile(160);
    const std::string digest = getIccProfileSha1(profile.data(), 160);
    auto badProfile = iccProfile(160);
    badProfile[3] = 127;  // header size 127
    struct Case {
        const char* name;
        MovieSpec spec;
        std::string colorId;
        std::int64_t spanAdjust = 0;
        std::optional<int> entries;
        std::optional<bool> strict = true;
        FrameSupportError::Case errorCase;
        std::string message;  // empty: passes
    };
    MovieSpec fewer;
    fewer.frames = 20;
    MovieSpec gap;  // frame 15 lasts 20
    gap.pts = [](int k) { return k < 15 ? 10 * k : 10 * k + 10; };
    MovieSpec p3;
    p3.primaries = AVCOL_PRI_SMPTE432;
    MovieSpec bt709;
    bt709.primaries = AVCOL_PRI_BT709;
    MovieSpec bt2020;
    bt2020.primaries = AVCOL_PRI_BT2020;
    MovieSpec icc;
    icc.icc = profile;
    MovieSpec invalidIcc;
    invalidIcc.icc = badProfile;
    MovieSpec thousand;
    thousand.trackTimescale = 1000;
    thousand.pts = [](int k) { return 10 * k; };
    const auto mov = FrameSupportError::Case::invalidMov;
    const auto rec = FrameSupportError::Case::invalidRecording;
    std::vector<Case> cases{
        {"plain", MovieSpec{}, "", 0, {}, true, mov, ""},
        {"fewer frames", fewer, "", 0, 30, true, rec, "frame count: 20 < "},
        {"duration change strict", gap, "", 0, {}, true, mov, "sample buffer duration: 20 != 10"},
        {"duration change, absent flag",
         gap,
         "",
         0,
         {},
         std::nullopt,
         mov,
         "sample buffer duration: 20 != 10"},
        {"duration change lenient", gap, "", 10, {}, false, mov, ""},
        {"wrong span",
         MovieSpec{},
         "",
         10,
         {},
         true,
         rec,
         "parsed duration timestamp: 300 != timestamp difference: 290"},
        {"P3", p3, "p3d65", 0, {}, true, mov, ""},
        {"sRGB primaries", bt709, "", 0, {}, true, mov, ""},
        {"BT.2020", bt2020, "", 0, {}, true, mov, "Unsupported color primaries encoded in mov: 9"},
        {"ICC", icc, digest, 0, {}, true, mov, ""},
        {"wrong digest",
         icc,
         "deadbeef",
         0,
         {},
         true,
         rec,
         "parsed color ID: deadbeef != mov color ID: " + digest},
        {"no colour id in name", icc, "", 0, {}, true, rec, "parsed color ID:  != mov color ID: " + digest},
        {"invalid ICC",
         invalidIcc,
         "",
         0,
         {},
         true,
         mov,
         "Encoded size of ICC profile is invalid, so ICC profile is invalid"},
        {"timescale 1000", thousand, "", 0, {}, true, mov, "sample buffer timescale: 1000 != 600"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path sub = folder / c.name;
        fs::create_directories(sub);
        // The timestamp file of the lenient case: 300 spans the gap.
        const ChunkPair chunk = writeChunk(sub, c.spec, c.colorId, c.spanAdjust, c.entries);
        if (std::string(c.name) == "duration change lenient") {
            auto times = frameTimes(30, firstTime, 10);
            for (int k = 15; k < 30; ++k) times[static_cast<std::size_t>(k)] += 10;
            writeTimes(chunk.pts, times);
        }
        if (c.message.empty()) {
            testing::internal::CaptureStdout();
            EXPECT_NO_THROW(FrameVerifier(chunk.movie, false, c.strict, chunk.pts).process());
            const std::string printed = testing::internal::GetCapturedStdout();
            if (c.strict == false) {
                // One notice per change, in each movie pass.
                EXPECT_NE(printed.find(chunk.movie.string() +
                                       " source frames have different durations 16667 != 33333"),
                          std::string::npos);
                EXPECT_NE(
                    printed.find(chunk.movie.string() + " source frames have different durations 10 != 20"),
                    std::string::npos);
            }
            continue;
        }
        const auto error =
            frameSupportError([&] { FrameVerifier(chunk.movie, false, c.strict, chunk.pts).process(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), c.errorCase);
        EXPECT_EQ(error->message().substr(0, c.message.size()), c.message) << error->message();
    }
}

// A timestamp file named unlike the movie skips the chunk-name checks.
TEST(FrameVerifier, NameChecksOnlyForTheChunksOwnTimestampFile) {
    const fs::path folder = scratch("names");
    const ChunkPair chunk = writeChunk(folder, MovieSpec{}, "", 10);
    fs::copy_file(chunk.pts, folder / "frames.pts");
    EXPECT_NO_THROW(FrameVerifier(chunk.movie, false, true, folder / "frames.pts").process());
    EXPECT_THROW(FrameVerifier(chunk.movie, false, true, chunk.pts).process(), FrameSupportError);
}

// The recorder's own movies (fragmented MOV) verify against "frames.pts".
TEST(FrameVerifier, RecorderMoviesVerifyAgainstFramesPts) {
    const fs::path folder = scratch("recorder") / "2025.12.06-05.46.40.0000";
    codedmovies::writeRecording(folder, 45, codedmovies::threeRenditions());
    const auto movies = filesEndingIn(folder, ".mov");
    ASSERT_EQ(movies.size(), 3u);
    for (const auto& movie : movies) {
        SCOPED_TRACE(movie.filename().string());
        Reports reports;
        try {
            FrameVerifier(movie, false, false, folder / "frames.pts", reports.callback()).process();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        EXPECT_TRUE(reports.contains("37/45 frames at PTS: 360"));
    }
}

}  // namespace

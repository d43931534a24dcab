// test-labels: threads
#include <gtest/gtest.h>

#include "MovieChunkFixtures.h"
#include "moviechunks/FrameChunker.h"
#include "moviechunks/FrameVerifier.h"

namespace {

using namespace mnemix;
using namespace chunkfixtures;

constexpr std::int64_t megabyte = 1'048'576;

// The chunk pairs of a folder, in name order.
std::vector<fs::path> chunkMovies(const fs::path& folder) {
    return filesEndingIn(folder, ".mov");
}

std::vector<std::int64_t> concatenatedTimes(const std::vector<fs::path>& movies) {
    std::vector<std::int64_t> all;
    for (const auto& movie : movies) {
        const auto times = readTimestampFile(fs::path(movie).replace_extension(".pts"));
        EXPECT_TRUE(times) << movie;
        if (times) all.insert(all.end(), times->begin(), times->end());
    }
    return all;
}

TEST(FrameChunker, CutsOnlyAtKeyFramesPastTheLimit) {
    const fs::path folder = scratch("split");
    MovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frames = 300;
    spec.gop = 30;
    spec.noise = 60;
    const fs::path movie = writeRecording(folder / "rec", spec).front();
    const fs::path out = folder / "chunks";
    fs::create_directory(out);
    Reports reports;
    FrameChunker chunker(movie, out, false, 1, false, true, reports.callback());
    chunker.process();

    const auto movies = chunkMovies(out);
    ASSERT_GE(movies.size(), 3u) << "the fixture should be several megabytes";
    EXPECT_EQ(filesEndingIn(out, ".pts").size(), movies.size());
    EXPECT_EQ(concatenatedTimes(movies), frameTimes(300)) << "every entry once, in order";

    std::vector<std::string> pictures;
    for (std::size_t c = 0; c < movies.size(); ++c) {
        SCOPED_TRACE(movies[c].filename().string());
        const ParsedChunkName name = parseChunkName(movies[c].filename().string());
        EXPECT_EQ(name.resolution, ResolutionSpecifier::high);
        EXPECT_EQ(name.width, 320);
        EXPECT_EQ(name.height, 240);
        EXPECT_EQ(name.colorId, "");
        const MovieContent content = readPackets(movies[c]);
        ASSERT_EQ(static_cast<std::int64_t>(content.packets.size()), name.frameCount);
        ASSERT_TRUE(content.packets.front().key) << "a chunk starts at a key frame";
        std::int64_t payload = 0;
        for (std::size_t k = 0; k < content.packets.size(); ++k) {
            const auto& p = content.packets[k];
            EXPECT_EQ(p.pts, static_cast<std::int64_t>(k) * 10);
            EXPECT_EQ(p.duration, 10);
            // A key frame inside a chunk: the chunk had not yet passed the limit.
            if (k > 0 && p.key) {
                EXPECT_LE(payload, megabyte) << "frame " << k;
            }
            payload += static_cast<std::int64_t>(p.data.size());
        }
        // Every chunk but the last was cut because it had passed the limit.
        if (c + 1 < movies.size()) {
            EXPECT_GT(payload, megabyte);
        }
        for (auto& picture : decodedPictures(movies[c])) pictures.push_back(std::move(picture));
    }
    EXPECT_TRUE(pictures == decodedPictures(movie)) << "the chunks decode to the recording's pictures";

    const auto percents = reports.withPercent();
    ASSERT_EQ(percents.size(), 5u);
    EXPECT_EQ(percents[0].percent, 20);
    EXPECT_EQ(percents[0].url, folder / "rec" / "frames.pts");
    EXPECT_EQ(percents[0].message,
              "60/300 frames at timestamp: " + frameTimeText(firstTime + 59 * 600) + " and PTS: 590");
    EXPECT_EQ(percents[4].percent, 100);
    EXPECT_EQ(reports.all.front().message, "Chunking from: " + movie.string());
    std::size_t cuts = 0;
    for (const auto& r : reports.all)
        if (r.message && r.message->rfind("max size reached: ", 0) == 0) {
            ++cuts;
            EXPECT_NE(r.message->find(" bytes > 1048576 bytes, starting new chunk for source mov file: " +
                                      movie.string()),
                      std::string::npos);
        }
    EXPECT_EQ(cuts, movies.size() - 1);
}

TEST(FrameChunker, ColourOfTheSourceGoesIntoNamesAndStreams) {
    const fs::path folder = scratch("colour");
    const auto profile = iccProfile(200);
    struct Case {
        const char* name;
        AVColorPrimaries primaries;
        std::vector<std::uint8_t> icc;
        std::string colorId;
    };
    const Case cases[] = {
        {"p3", AVCOL_PRI_SMPTE432, {}, "p3d65"},
        {"icc", AVCOL_PRI_UNSPECIFIED, profile, getIccProfileSha1(profile.data(), 200)},
        {"srgb", AVCOL_PRI_BT709, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MovieSpec spec;
        spec.primaries = c.primaries;
        spec.icc = c.icc;
        const fs::path movie = writeRecording(folder / c.name / "rec", spec).front();
        const fs::path out = folder / c.name / "chunks";
        fs::create_directory(out);
        FrameChunker(movie, out, false, 2, true, true).process();
        const auto movies = chunkMovies(out);
        ASSERT_EQ(movies.size(), 1u);
        EXPECT_EQ(parseChunkName(movies[0].filename().string()).colorId, c.colorId);
        const MovieContent content = readPackets(movies[0]);
        EXPECT_EQ(content.icc, c.icc);
        if (c.colorId == "p3d65") {
            EXPECT_EQ(content.primaries, AVCOL_PRI_SMPTE432);
        }
    }
}

TEST(FrameChunker, BFramesKeepTheirOrder) {
    const fs::path folder = scratch("bframes");
    MovieSpec spec;
    spec.frames = 60;
    spec.gop = 12;
    spec.bFrames = 2;
    const fs::path movie = writeRecording(folder / "rec", spec).front();
    const fs::path out = folder / "chunks";
    fs::create_directory(out);
    FrameChunker(movie, out, false, 1, true, true).process();
    const auto movies = chunkMovies(out);
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_TRUE(decodedPictures(movies[0]) == decodedPictures(movie));
}

TEST(FrameChunker, AMovieShorterThanItsTimesIsTruncated) {
    const fs::path folder = scratch("short");
    MovieSpec spec;
    spec.frames = 20;
    const fs::path movie =
        writeRecording(folder / "rec", spec, {ResolutionSpecifier::half}, frameTimes(30)).front();
    const fs::path out = folder / "chunks";
    fs::create_directory(out);
    Reports reports;
    FrameChunker(movie, out, false, 2, false, false, reports.callback()).process();
    bool truncated = false;
    for (const auto& r : reports.all)
        if (r.message == "Unexpected end of file, truncating output") {
            truncated = true;
            EXPECT_EQ(r.url, movie);
            EXPECT_EQ(r.percent, std::nullopt);
        }
    EXPECT_TRUE(truncated);
    const auto movies = chunkMovies(out);
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_EQ(concatenatedTimes(movies), frameTimes(20));
}

TEST(FrameChunker, PacketsShortOfTheLastPositionFailTheMaxPtsCheck) {
    const fs::path folder = scratch("maxpts");
    MovieSpec spec;
    spec.pts = [](int k) { return 5 * k; };  // 30 packets, the last at 145
    const fs::path movie = writeRecording(folder / "rec", spec).front();
    const fs::path out = folder / "chunks";
    fs::create_directory(out);
    FrameChunker chunker(movie, out, false, 2, false, false);
    const auto error = frameSupportError([&] { chunker.process(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->textForm(),
              "invalidRecording(\"Max PTS from 'frames.pts' 290 > max PTS from mov file 145\", "
              "Optional(" +
                  fileURLText(folder / "rec" / "frames.pts") + "))");
    EXPECT_EQ(fileNames(out), std::vector<std::string>{"1970.01.01-00.00.00.0000-0-0-movie-high-160x96.mov"})
        << "the open chunk stays under its temporary name";
}

TEST(FrameChunker, LeftoverAndExistingChunksAreNotOverwritten) {
    const fs::path folder = scratch("existing");
    MovieSpec spec;
    spec.frames = 10;
    const fs::path movie = writeRecording(folder / "rec", spec).front();
    const fs::path out = folder / "chunks";
    fs::create_directory(out);

    // A temporary movie left by an interrupted run.
    const fs::path leftover = out / "1970.01.01-00.00.00.0000-0-0-movie-high-160x96.mov";
    writeBytes(leftover, "leftover");
    auto error = frameSupportError([&] { FrameChunker(movie, out, false, 2, false, false).process(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), FrameSupportError::Case::processingFailure);
    EXPECT_EQ(error->message(), "temproary chunk mov file already exists");
    EXPECT_EQ(error->url(), leftover);
    EXPECT_EQ(readBytes(leftover), "leftover");
    EXPECT_EQ(fileNames(out).size(), 1u);
    fs::remove(leftover);

    // The final name taken: the temporary goes, the other file stays.
    const std::string name = getChunkName(firstTime, 10, 9 * 600, ResolutionSpecifier::high, 160, 96, "");
    writeBytes(out / (name + ".mov"), "earlier");
    error = frameSupportError([&] { FrameChunker(movie, out, false, 2, false, false).process(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "chunk mov file already exists");
    EXPECT_EQ(readBytes(out / (name + ".mov")), "earlier");
    EXPECT_EQ(fileNames(out), std::vector<std::string>{name + ".mov"});

    writeBytes(out / (name + ".pts"), "earlier");
    fs::remove(out / (name + ".mov"));
    error = frameSupportError([&] { FrameChunker(movie, out, false, 2, false, false).process(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "chunk PTS file already exists");
    EXPECT_EQ(fileNames(out), std::vector<std::string>{name + ".pts"});

    // With overwriting both are replaced.
    writeBytes(out / (name + ".mov"), "earlier");
    FrameChunker(movie, out, true, 2, false, true).process();
    EXPECT_EQ(readTimestampFile(out / (name + ".pts")), frameTimes(10));
    EXPECT_EQ(readPackets(out / (name + ".mov")).packets.size(), 10u);
}

TEST(FrameChunker, InitialiserChecks) {
    const fs::path folder = scratch("init");
    MovieSpec spec;
    spec.frames = 2;
    const fs::path movie = writeRecording(folder / "rec", spec).front();
    const fs::path out = folder / "chunks";
    fs::create_directory(out);
    fs::create_directories(folder / "nopts");
    fs::copy_file(movie, folder / "nopts" / movie.filename());
    fs::create_directories(folder / "empty");
    fs::copy_file(movie, folder / "empty" / movie.filename());
    writeBytes(folder / "empty" / "frames.pts", "1234567");
    struct Case {
        const char* name;
        fs::path movie;
        fs::path target;
        int maxChunkSize;
        std::string textForm;  // empty: accepted
    };
    const auto url = [](const fs::path& p) { return "Optional(" + fileURLText(p) + ")"; };
    const Case cases[] = {
        {"0 MB", movie, out, 0, R"(invalidArg("maxSize should be between 1 and 50 MB", nil))"},
        {"51 MB", movie, out, 51, R"(invalidArg("maxSize should be between 1 and 50 MB", nil))"},
        {"1 MB", movie, out, 1, ""},
        {"50 MB", movie, out, 50, ""},
        {"no movie", folder / "rec" / "movie-high-1x1.mov", out, 2,
         "invalidArg(\"path does not exist\", " + url(folder / "rec" / "movie-high-1x1.mov") + ")"},
        {"no target", movie, folder / "none", 2,
         "invalidArg(\"path does not exist or is not a folder\", " + url(folder / "none") + ")"},
        {"no frames.pts", folder / "nopts" / movie.filename(), out, 2,
         "invalidRecording(\"path does not contain a 'frames.pts' file\", " + url(folder / "nopts") + ")"},
        {"empty frames.pts", folder / "empty" / movie.filename(), out, 2,
         "invalidRecording(\"empty file\", " + url(folder / "empty" / "frames.pts") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.textForm.empty()) {
            EXPECT_NO_THROW(FrameChunker(c.movie, c.target, false, c.maxChunkSize, false, false));
            continue;
        }
        const auto error =
            frameSupportError([&] { FrameChunker(c.movie, c.target, false, c.maxChunkSize, false, false); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->textForm(), c.textForm);
    }
    EXPECT_TRUE(fs::is_empty(out)) << "the initialiser writes nothing";
}

TEST(FrameChunker, OneFrameReportsOnceAtFullPercent) {
    const fs::path folder = scratch("one");
    MovieSpec spec;
    spec.frames = 1;
    const fs::path movie = writeRecording(folder / "rec", spec).front();
    const fs::path out = folder / "chunks";
    fs::create_directory(out);
    Reports reports;
    FrameChunker(movie, out, false, 2, false, false, reports.callback()).process();
    const auto percents = reports.withPercent();
    ASSERT_EQ(percents.size(), 1u);
    EXPECT_EQ(percents[0].percent, 100);
    EXPECT_EQ(percents[0].message->rfind("1/1 frames at timestamp: ", 0), 0u);
    EXPECT_EQ(fileNames(out),
              (std::vector<std::string>{"2025.12.06-05.46.40.0000-1-0-movie-high-160x96.mov",
                                        "2025.12.06-05.46.40.0000-1-0-movie-high-160x96.pts"}));
}

}  // namespace

// test-labels: threads
#include <gtest/gtest.h>

#include "MovieChunkFixtures.h"
#include "moviechunks/FrameAppender.h"
#include "moviechunks/FrameVerifier.h"

namespace {

using namespace mnemix;
using namespace chunkfixtures;

fs::path ptsOf(const fs::path& movie) {
    return fs::path(movie).replace_extension(".pts");
}

// A noisy recording cut into several chunks, made once for the suite.
class FrameAppenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new fs::path(fs::temp_directory_path() / ("appender-" + std::to_string(::getpid())));
        fs::remove_all(*folder_);
        MovieSpec spec;
        spec.width = 320;
        spec.height = 240;
        spec.frames = 150;
        spec.gop = 25;
        spec.noise = 60;
        writeRecording(*folder_ / "rec", spec);
        chunkRecording(*folder_ / "rec", *folder_ / "chunks", 1);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*folder_);
        delete folder_;
    }
    static std::vector<fs::path> chunks() { return filesEndingIn(*folder_ / "chunks", ".mov"); }
    static fs::path recordingMovie() { return *folder_ / "rec" / "movie-high-320x240.mov"; }

    static fs::path* folder_;
};
fs::path* FrameAppenderTest::folder_ = nullptr;

TEST_F(FrameAppenderTest, JoinsChunksOnOneTimeline) {
    const auto all = chunks();
    ASSERT_GE(all.size(), 3u);
    const fs::path out = scratch("join");
    std::vector<fs::path> ptsFiles;
    for (const auto& c : all) ptsFiles.push_back(ptsOf(c));
    Reports reports;
    FrameAppender appender(out, ptsFiles, true, true, reports.callback());
    testing::internal::CaptureStdout();
    appender.process();
    const std::string printed = testing::internal::GetCapturedStdout();

    const auto movies = filesEndingIn(out, ".mov");
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_EQ(movies[0].filename().string(),
              getChunkName(firstTime, 150, 149 * 600, ResolutionSpecifier::high, 320, 240, "") + ".mov");
    EXPECT_EQ(readTimestampFile(ptsOf(movies[0])), frameTimes(150));
    const MovieContent content = readPackets(movies[0]);
    ASSERT_EQ(content.packets.size(), 150u);
    for (std::size_t k = 0; k < 150; ++k) {
        EXPECT_EQ(content.packets[k].pts, static_cast<std::int64_t>(k) * 10);
        EXPECT_EQ(content.packets[k].duration, 10);
    }
    EXPECT_TRUE(decodedPictures(movies[0]) == decodedPictures(recordingMovie()));
    EXPECT_NE(printed.find("pts: 0 dts: 0 videoDelay: 0, chunkPtsOffset: 0\n"), std::string::npos);
    EXPECT_TRUE(reports.contains("Appending to: " +
                                 (out / "1970.01.01-00.00.00.0000-0-0-movie-high-320x240.mov").string()));
    // 150 frames: a report every 8th, at 1 %, 6 % ...
    const auto percents = reports.withPercent();
    std::vector<Report> own;
    for (const auto& r : percents)
        if (r.message && r.message->find(" frames at timestamp: ") != std::string::npos &&
            r.message->find(" and PTS: ") == std::string::npos)
            own.push_back(r);
    ASSERT_EQ(own.size(), 19u);
    EXPECT_EQ(own[0].percent, 1);
    EXPECT_EQ(own[0].message, "1/150 frames at timestamp: " + frameTimeText(firstTime));
}

TEST_F(FrameAppenderTest, OneChunkOfFortyFiveFramesReportsFifteenTimes) {
    const fs::path folder = scratch("one");
    MovieSpec spec;
    spec.frames = 45;
    spec.gop = 9;
    writeRecording(folder / "rec", spec);
    chunkRecording(folder / "rec", folder / "chunks");
    const auto single = filesEndingIn(folder / "chunks", ".mov");
    ASSERT_EQ(single.size(), 1u);
    fs::create_directory(folder / "out");
    Reports reports;
    FrameAppender appender(folder / "out", {ptsOf(single[0])}, false, true, reports.callback());
    testing::internal::CaptureStdout();
    appender.process();
    testing::internal::GetCapturedStdout();
    std::vector<int> percents;
    for (const auto& r : reports.withPercent())
        if (r.message && r.message->find("/45 frames at timestamp: ") != std::string::npos &&
            r.message->find(" and PTS: ") == std::string::npos)
            percents.push_back(*r.percent);
    ASSERT_EQ(percents.size(), 15u);
    EXPECT_EQ(percents.front(), 2);
    EXPECT_EQ(percents.back(), 96);
    EXPECT_EQ(fileNames(folder / "out"), fileNames(folder / "chunks")) << "named after its own times";
    EXPECT_EQ(readPackets(filesEndingIn(folder / "out", ".mov")[0]).packets.size(), 45u);
}

TEST_F(FrameAppenderTest, InitialiserChecks) {
    const auto all = chunks();
    const fs::path folder = scratch("init");
    // A copy of the second chunk with a timestamp file of 7 bytes.
    const fs::path shortDir = folder / "short";
    fs::create_directories(shortDir);
    fs::copy_file(all[1], shortDir / all[1].filename());
    writeBytes(shortDir / ptsOf(all[1]).filename(), "1234567");
    // A pts file whose movie is missing.
    const fs::path lonely = folder / ptsOf(all[2]).filename();
    fs::copy_file(ptsOf(all[2]), lonely);
    // A chunk named with another width.
    const std::string wide = getChunkName(firstTime, 1, 0, ResolutionSpecifier::high, 640, 240, "");
    writeBytes(folder / (wide + ".pts"), std::string(8, '\0'));
    writeBytes(folder / (wide + ".mov"), "x");
    const auto url = [](const fs::path& p) { return "Optional(" + fileURLText(p) + ")"; };
    struct Case {
        const char* name;
        fs::path out;
        std::vector<fs::path> ptsFiles;
        std::string textForm;
    };
    const auto first = readTimestampFile(ptsOf(all[0]))->front();
    const Case cases[] = {
        {"no output folder",
         folder / "none",
         {ptsOf(all[0])},
         "invalidArg(\"path does not exist or is not a folder\", " + url(folder / "none") + ")"},
        {"empty list",
         folder,
         {},
         R"(invalidArg("at least one chunk PTS file must be specified when appending", nil))"},
        {"duplicate",
         folder,
         {ptsOf(all[0]), ptsOf(all[0])},
         R"(invalidArg("duplicate chunk PTS files specified, it is not possible to append a chunk to itself", nil))"},
        {"reversed",
         folder,
         {ptsOf(all[1]), ptsOf(all[0])},
         "invalidArg(\"overlapping timestamp entry: " + std::to_string(first) + "\", " + url(ptsOf(all[0])) +
             ")"},
        {"seven bytes",
         folder,
         {ptsOf(all[0]), shortDir / ptsOf(all[1]).filename()},
         "invalidChunk(\"empty file\", " + url(shortDir / ptsOf(all[1]).filename()) + ")"},
        {"missing movie",
         folder,
         {ptsOf(all[0]), lonely},
         "invalidChunk(\"missing associated mov file\", " + url(lonely) + ")"},
        {"missing pts",
         folder,
         {ptsOf(all[0]), folder / ptsOf(all[1]).filename()},
         "invalidArg(\"path does not exist\", " + url(folder / ptsOf(all[1]).filename()) + ")"},
        {"width",
         folder,
         {ptsOf(all[0]), folder / (wide + ".pts")},
         "invalidChunk(\"width differs between chunks\", " + url(folder / (wide + ".mov")) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = frameSupportError([&] { FrameAppender(c.out, c.ptsFiles, false, false); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->textForm(), c.textForm);
    }
}

TEST_F(FrameAppenderTest, ExistingTargetsAreNotOverwritten) {
    const auto all = chunks();
    const fs::path out = scratch("existing");
    const std::vector<fs::path> two{ptsOf(all[0]), ptsOf(all[1])};

    const fs::path temporary = out / "1970.01.01-00.00.00.0000-0-0-movie-high-320x240.mov";
    writeBytes(temporary, "leftover");
    auto error = frameSupportError([&] { FrameAppender(out, two, false, false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->textForm(),
              "processingFailure(\"mov file already exists\", Optional(" + fileURLText(temporary) + "))");
    EXPECT_EQ(readBytes(temporary), "leftover");
    fs::remove(temporary);

    const auto n0 = readTimestampFile(ptsOf(all[0]))->size();
    const auto n1 = readTimestampFile(ptsOf(all[1]))->size();
    const std::string name =
        getChunkName(firstTime, static_cast<std::int64_t>(n0 + n1),
                     static_cast<std::int64_t>(n0 + n1 - 1) * 600, ResolutionSpecifier::high, 320, 240, "");
    for (const char* extension : {".pts", ".mov"}) {
        SCOPED_TRACE(extension);
        writeBytes(out / (name + extension), "earlier");
        FrameAppender appender(out, two, false, false);
        testing::internal::CaptureStdout();
        error = frameSupportError([&] { appender.process(); });
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), std::string(extension) == ".pts" ? "chunk PTS file already exists"
                                                                     : "chunk mov file already exists");
        EXPECT_EQ(fileNames(out), std::vector<std::string>{name + extension})
            << "only the earlier file stays";
        fs::remove(out / (name + extension));
    }
}

// Colour is compared with the first chunk's stream, whatever the names say;
// a later chunk without a profile fails instead of reading a stale one.
TEST(FrameAppenderColour, LaterChunksMustMatchTheFirstChunksColour) {
    const fs::path folder = scratch("colour");
    const auto profile = iccProfile(200);
    const std::string digest = getIccProfileSha1(profile.data(), 200);
    struct Source {
        const char* name;
        AVColorPrimaries primaries;
        std::vector<std::uint8_t> icc;
    };
    // Each recording 10 frames, the second 10 s after the first.
    auto chunkOf = [&](const Source& s, std::int64_t first) {
        MovieSpec spec;
        spec.frames = 10;
        spec.primaries = s.primaries;
        spec.icc = s.icc;
        writeRecording(folder / s.name, spec, {ResolutionSpecifier::high}, frameTimes(10, first));
        chunkRecording(folder / s.name, folder / s.name / "chunks");
        return filesEndingIn(folder / s.name / "chunks", ".mov").front();
    };
    // Gives a chunk the colour id field of another, as a chunk of that colour.
    auto renamed = [&](const fs::path& movie, const std::string& colorId) {
        ParsedChunkName p = parseChunkName(movie.filename().string());
        const std::string name =
            getChunkName(p.timeValue, p.frameCount, p.timeSpan, p.resolution, p.width, p.height, colorId);
        const fs::path target = movie.parent_path() / (name + ".mov");
        fs::rename(movie, target);
        fs::rename(ptsOf(movie), ptsOf(target));
        return target;
    };
    const fs::path p3 = chunkOf({"p3", AVCOL_PRI_SMPTE432, {}}, firstTime);
    const fs::path iccAfterP3 =
        renamed(chunkOf({"icc1", AVCOL_PRI_UNSPECIFIED, profile}, firstTime + 6000), "p3d65");
    const fs::path icc = chunkOf({"icc2", AVCOL_PRI_UNSPECIFIED, profile}, firstTime + 12000);
    const fs::path plainAfterIcc =
        renamed(chunkOf({"plain", AVCOL_PRI_UNSPECIFIED, {}}, firstTime + 18000), digest);
    const fs::path plain = chunkOf({"plain2", AVCOL_PRI_UNSPECIFIED, {}}, firstTime + 24000);
    const fs::path plainToo = chunkOf({"plain3", AVCOL_PRI_UNSPECIFIED, {}}, firstTime + 30000);
    struct Case {
        const char* name;
        fs::path first, second;
        std::string message;  // empty: joins
    };
    const Case cases[] = {
        {"P3 then ICC", p3, iccAfterP3, "color ID: " + digest + " != first chunk color ID: p3d65"},
        {"ICC then none", icc, plainAfterIcc, "ICC profile size: 0 != first chunk profile size: 200"},
        {"no colour twice", plain, plainToo, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = folder / (std::string("out-") + c.name);
        fs::create_directory(out);
        FrameAppender appender(out, {ptsOf(c.first), ptsOf(c.second)}, false, true);
        testing::internal::CaptureStdout();
        if (c.message.empty()) {
            EXPECT_NO_THROW(appender.process());
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(filesEndingIn(out, ".mov").size(), 1u);
            continue;
        }
        const auto error = frameSupportError([&] { appender.process(); });
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), FrameSupportError::Case::invalidChunk);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->url(), c.second);
        EXPECT_TRUE(fs::is_empty(out)) << "the unfinished movie is removed";
    }
}

}  // namespace

// test-labels: threads
#include <gtest/gtest.h>

#include "MovieChunkFixtures.h"
#include "framekit/tests/CodedMovies.h"
#include "moviechunks/FrameUnchunker.h"
#include "moviechunks/FrameVerifier.h"

namespace {

using namespace mnemix;
using namespace chunkfixtures;

fs::path ptsFileOf(const fs::path& movie) {
    return fs::path(movie).replace_extension(".pts");
}

// A folder holding only the recording's "frames.pts", to unchunk into.
fs::path targetWithFramesPts(const fs::path& folder, const fs::path& framesPts) {
    fs::create_directories(folder);
    fs::copy_file(framesPts, folder / "frames.pts", fs::copy_options::overwrite_existing);
    return folder;
}

void unchunk(const fs::path& chunks, const fs::path& target, bool overwrite = false, bool verify = true,
             const FrameSupportProgress& onProgress = {}) {
    FrameUnchunker unchunker(chunks, target, overwrite, verify, verify, onProgress);
    testing::internal::CaptureStdout();
    try {
        unchunker.process();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    testing::internal::GetCapturedStdout();
}

// Chunks of a recording made by the recorder's own movie writers, checked
// by the verifier, give back the recording's packets and pictures.
TEST(FrameUnchunker, RecorderMoviesSurviveTheRoundTrip) {
    const fs::path folder = scratch("recorder");
    const fs::path recording = folder / "2025.12.06-05.46.40.0000";
    codedmovies::writeRecording(recording, 70, codedmovies::threeRenditions());
    const fs::path chunks = folder / "chunks";
    chunkRecording(recording, chunks, 1);
    const auto chunkMovies = filesEndingIn(chunks, ".mov");
    ASSERT_EQ(chunkMovies.size(), 3u);
    for (const auto& movie : chunkMovies) {
        SCOPED_TRACE(movie.filename().string());
        EXPECT_NO_THROW(FrameVerifier(movie, false, true, ptsFileOf(movie)).process());
    }
    const fs::path target = targetWithFramesPts(folder / "rebuilt", recording / "frames.pts");
    Reports reports;
    unchunk(chunks, target, false, true, reports.callback());

    EXPECT_EQ(fileNames(target),
              (std::vector<std::string>{"frames.pts", "movie-half-192x108.mov", "movie-high-384x216.mov",
                                        "movie-small-96x54.mov"}));
    for (const auto& original : filesEndingIn(recording, ".mov")) {
        SCOPED_TRACE(original.filename().string());
        const fs::path rebuilt = target / original.filename();
        const MovieContent before = readPackets(original);
        const MovieContent after = readPackets(rebuilt);
        ASSERT_EQ(after.packets.size(), 70u);
        for (std::size_t k = 0; k < after.packets.size(); ++k) {
            EXPECT_EQ(after.packets[k].pts, static_cast<std::int64_t>(k) * 10);
            EXPECT_EQ(after.packets[k].data, before.packets[k].data) << "packet " << k;
        }
        const auto pictures = decodedPictures(rebuilt);
        EXPECT_TRUE(pictures == decodedPictures(original)) << "same decoded pixels";
    }
    EXPECT_TRUE(reports.contains("Unchunking to: " + (target / "movie-high-384x216.mov").string()));
    EXPECT_TRUE(reports.contains("1/70 frames at timestamp: " + frameTimeText(codedmovies::firstPts)));
}

TEST(FrameUnchunker, ManyChunksPerRenditionInTimeOrder) {
    const fs::path folder = scratch("many");
    MovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frames = 150;
    spec.gop = 25;
    spec.noise = 60;
    const auto originals =
        writeRecording(folder / "rec", spec,
                       {ResolutionSpecifier::high, ResolutionSpecifier::half, ResolutionSpecifier::small});
    const fs::path chunks = folder / "chunks";
    chunkRecording(folder / "rec", chunks, 1);
    ASSERT_GT(filesEndingIn(chunks, ".mov").size(), 4u);
    // Ignored beside the chunks: recording movies, "frames.pts", ".mov.pts".
    fs::copy_file(originals[2], chunks / originals[2].filename());
    fs::copy_file(folder / "rec" / "frames.pts", chunks / "frames.pts");
    writeBytes(chunks / "x-high.mov.pts", "ignored");
    const fs::path target = targetWithFramesPts(folder / "out", folder / "rec" / "frames.pts");
    unchunk(chunks, target);
    for (const auto& original : originals) {
        SCOPED_TRACE(original.filename().string());
        EXPECT_TRUE(decodedPictures(target / original.filename()) == decodedPictures(original));
    }
}

TEST(FrameUnchunker, OnlyTheRenditionsThatHaveChunks) {
    const fs::path folder = scratch("high");
    MovieSpec spec;
    spec.frames = 12;
    writeRecording(folder / "rec", spec);
    chunkRecording(folder / "rec", folder / "chunks");
    const fs::path target = targetWithFramesPts(folder / "out", folder / "rec" / "frames.pts");
    unchunk(folder / "chunks", target);
    EXPECT_EQ(fileNames(target), (std::vector<std::string>{"frames.pts", "movie-high-160x96.mov"}));
}

TEST(FrameUnchunker, ChunkListsThatDoNotPair) {
    const fs::path folder = scratch("pairs");
    MovieSpec spec;
    spec.frames = 6;
    writeRecording(folder / "rec", spec);
    chunkRecording(folder / "rec", folder / "chunks");
    const fs::path chunk = filesEndingIn(folder / "chunks", ".mov").front();
    const fs::path target = targetWithFramesPts(folder / "out", folder / "rec" / "frames.pts");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"three pts, two movies",
         [&](const fs::path& dir) {
             for (int i = 1; i <= 2; ++i) {
                 const std::string name =
                     getChunkName(firstTime + 6000 * i, 6, 3000, ResolutionSpecifier::high, 160, 96, "");
                 writeBytes(dir / (name + ".pts"), readBytes(ptsFileOf(chunk)));
                 if (i == 1) fs::copy_file(chunk, dir / (name + ".mov"));
             }
         },
         "'high' chunk PTS file count differs to 'high' chunk mov file count"},
        {"movies without pts", [&](const fs::path& dir) { fs::remove(ptsFileOf(dir / chunk.filename())); },
         "'high' chunk files exist but there are no associated PTS files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = folder / c.name;
        fs::create_directories(dir);
        fs::copy_file(chunk, dir / chunk.filename());
        fs::copy_file(ptsFileOf(chunk), dir / ptsFileOf(chunk).filename());
        c.arrange(dir);
        const auto error = frameSupportError([&] { FrameUnchunker(dir, target, false, false, false); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->textForm(),
                  "invalidChunk(\"" + c.message + "\", Optional(" + fileURLText(dir) + "))");
        EXPECT_EQ(fileNames(target), std::vector<std::string>{"frames.pts"});
    }
}

// Failures remove every movie the run started; the recording folder keeps
// no header-only movie under a recording name.
TEST(FrameUnchunker, FailuresLeaveNoUnfinishedMovie) {
    const fs::path folder = scratch("failures");
    MovieSpec spec;
    spec.frames = 8;
    writeRecording(folder / "rec", spec,
                   {ResolutionSpecifier::high, ResolutionSpecifier::half, ResolutionSpecifier::small});
    const fs::path chunks = folder / "chunks";
    chunkRecording(folder / "rec", chunks);
    const auto framesPts = folder / "rec" / "frames.pts";

    // One more "frames.pts" entry than the chunks hold.
    auto times = frameTimes(9);
    fs::create_directories(folder / "extra");
    writeTimes(folder / "extra" / "frames.pts", times);
    auto error = frameSupportError([&] { unchunk(chunks, folder / "extra"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), FrameSupportError::Case::invalidChunk);
    EXPECT_EQ(error->message(), "'high' chunks end before the last entry of 'frames.pts'");
    EXPECT_EQ(fileNames(folder / "extra"), std::vector<std::string>{"frames.pts"});

    // A chunk time that does not match "frames.pts".
    times = frameTimes(8);
    times[5] += 1;
    fs::create_directories(folder / "mismatch");
    writeTimes(folder / "mismatch" / "frames.pts", times);
    error = frameSupportError([&] { unchunk(chunks, folder / "mismatch"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "expected frame timestamp: " + std::to_string(times[5]) +
                                    " != chunk frame timestamp: " + std::to_string(times[5] - 1));
    EXPECT_EQ(fileNames(folder / "mismatch"), std::vector<std::string>{"frames.pts"});

    // A later rendition that cannot be prepared: the earlier ones' outputs go.
    const fs::path halfChunk = filesEndingIn(chunks, "half-80x48.mov").front();
    const fs::path broken = folder / "broken";
    fs::copy(chunks, broken);
    writeBytes(broken / ptsFileOf(halfChunk).filename(), std::string(16, '\0'));
    const fs::path target = targetWithFramesPts(folder / "out", framesPts);
    error = frameSupportError([&] { FrameUnchunker(broken, target, false, false, false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "timestamps count: 2 != frame count in filename: 8");
    EXPECT_EQ(fileNames(target), std::vector<std::string>{"frames.pts"});
}

TEST(FrameUnchunker, AnExistingRecordingIsReplacedOnlyWhenAsked) {
    const fs::path folder = scratch("exists");
    MovieSpec spec;
    spec.frames = 6;
    const auto originals = writeRecording(folder / "rec", spec);
    chunkRecording(folder / "rec", folder / "chunks");
    const fs::path target = targetWithFramesPts(folder / "out", folder / "rec" / "frames.pts");
    const fs::path existing = target / originals[0].filename();
    writeBytes(existing, "earlier");
    const auto error =
        frameSupportError([&] { FrameUnchunker(folder / "chunks", target, false, false, false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->textForm(),
              "processingFailure(\"recording already exists\", Optional(" + fileURLText(existing) + "))");
    EXPECT_EQ(readBytes(existing), "earlier");
    unchunk(folder / "chunks", target, true);
    EXPECT_TRUE(decodedPictures(existing) == decodedPictures(originals[0]));
    EXPECT_EQ(fileNames(target).size(), 2u);
}

TEST(FrameUnchunker, FramesPtsWithoutChunks) {
    const fs::path folder = scratch("nochunks");
    fs::create_directories(folder / "chunks");
    fs::create_directories(folder / "one");
    writeTimes(folder / "one" / "frames.pts", frameTimes(1));
    EXPECT_NO_THROW(unchunk(folder / "chunks", folder / "one"));
    EXPECT_EQ(fileNames(folder / "one"), std::vector<std::string>{"frames.pts"});
    fs::create_directories(folder / "two");
    writeTimes(folder / "two" / "frames.pts", frameTimes(2));
    const auto error = frameSupportError([&] { unchunk(folder / "chunks", folder / "two"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->textForm(),
              "invalidChunk(\"max PTS from 'frames.pts' 10 != max PTS from mov file 0\", Optional(" +
                  fileURLText(folder / "chunks") + "))");
}

TEST(FrameUnchunker, ALaterChunkWithAnotherCodecIsRefused) {
    const fs::path folder = scratch("codec");
    MovieSpec spec;
    spec.frames = 6;
    writeRecording(folder / "rec", spec, {ResolutionSpecifier::high}, frameTimes(6));
    chunkRecording(folder / "rec", folder / "chunks");
    MovieSpec other = spec;
    other.codec = "mpeg4";
    const auto later = frameTimes(6, firstTime + 6 * 600);
    const std::string name = getChunkName(later.front(), 6, 5 * 600, ResolutionSpecifier::high, 160, 96, "");
    writeMovie(folder / "chunks" / (name + ".mov"), other);
    writeTimes(folder / "chunks" / (name + ".pts"), later);
    auto all = frameTimes(6);
    all.insert(all.end(), later.begin(), later.end());
    fs::create_directories(folder / "out");
    writeTimes(folder / "out" / "frames.pts", all);
    const auto error = frameSupportError([&] { unchunk(folder / "chunks", folder / "out", false, false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "codecId: mpeg4 != first chunk codecId: h264");
    EXPECT_EQ(error->url(), folder / "chunks" / (name + ".mov"));
    EXPECT_EQ(fileNames(folder / "out"), std::vector<std::string>{"frames.pts"});
}

}  // namespace

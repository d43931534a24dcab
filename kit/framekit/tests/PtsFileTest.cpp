#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "PtsFixture.h"
#include "common/Failure.h"
#include "framekit/PtsCache.h"
#include "framekit/PtsFile.h"
#include "framekit/SingleMovie.h"
#include "moviechunks/ChunkNames.h"

using namespace mnemix;
using ptsfixture::Folder;

namespace {

// 2023-05-04 10:11:12.5 UTC in 1/600 s.
constexpr std::int64_t chunkStart = 1009917043500;
constexpr char chunkName[] = "2023.05.04-10.11.12.5000-17-5994-movie-high-3456x2234-a1";

std::vector<std::string> paths(const std::vector<std::shared_ptr<SingleMovie>>& movies) {
    std::vector<std::string> out;
    for (const auto& m : movies) out.push_back(m->path());
    return out;
}

std::string failure(const std::string& path, std::optional<std::uint64_t> fakeSize = std::nullopt) {
    try {
        SingleMovie movie(path, fakeSize);
    } catch (const TextError& e) {
        return e.what();
    }
    return "";
}

class PtsFileTest : public ::testing::Test {
protected:
    void SetUp() override { PtsCache::shared().removeAllObjects(); }
    Folder folder;
};

}  // namespace

TEST_F(PtsFileTest, RecordingFolderFileRangeAndPositions) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> entries;
        std::size_t extraBytes;
        FrameRange range;
        std::vector<Pts2Pos> positions;
    };
    const std::vector<Case> cases = {
        {"17 bytes give two entries", {100, 200}, 1, {100, 200}, {{100, 0}, {200, 10}}},
        {"empty file", {}, 0, {0, 0}, {}},
        {"stray bytes only", {}, 7, {0, 0}, {}},
        {"out of order: range sorted, positions in file order",
         {300, 100, 200},
         0,
         {100, 300},
         {{300, 0}, {100, 10}, {200, 20}}},
    };
    for (const Case& c : cases) {
        const std::string path = folder.pts(std::string(c.name) + "/frames.pts", c.entries, c.extraBytes);
        const PtsFile file(path);
        EXPECT_EQ(file.frameRange(), c.range) << c.name;
        EXPECT_EQ(file.pts(), c.positions) << c.name;
        for (const auto& p : c.positions) EXPECT_EQ(file.position(p.pts), p.pos) << c.name;
    }
}

TEST_F(PtsFileTest, PositionIsThatOfTheFirstEqualEntry) {
    const PtsFile file(folder.pts("rec/frames.pts", {100, 200, 100, 300}));
    EXPECT_EQ(file.position(100), 0);
    EXPECT_EQ(file.position(300), 30);
    EXPECT_EQ(file.position(150), std::nullopt);

    const PtsFile missing(folder.path() + "/gone/frames.pts");
    EXPECT_EQ(missing.frameRange(), (FrameRange{0, 0}));
    EXPECT_EQ(missing.position(100), std::nullopt);
    EXPECT_TRUE(missing.pts().empty());
}

TEST_F(PtsFileTest, ChunkRangeComesFromTheName) {
    struct Case {
        std::string name;
        std::optional<FrameRange> range;
    };
    const std::vector<Case> cases = {
        {std::string("/x/") + chunkName + ".pts", FrameRange{chunkStart, chunkStart + 5994}},
        // Chunks without a colour id have no suffix.
        {"/x/2023.05.04-10.11.12.5000-17-5994-movie-high-3456x2234.pts",
         FrameRange{chunkStart, chunkStart + 5994}},
        {"/x/2023.05.04-10.11.12.0004-1-0-movie-small-10x10-b.pts",
         FrameRange{chunkStart - 300, chunkStart - 300}},
        {"/x/2023.13.45-10.11.12.5000-17-5994-movie-high-3456x2234-a1.pts", std::nullopt},
        {"/x/2023.05.04-10.11.12.5000-17-99999999999999999999-movie-high-1x1-a1.pts", std::nullopt},
        {"/x/2023.05.04-10.11.12.5000-17-9223372036854775807-movie-high-1x1-a1.pts", std::nullopt},
        {"/x/2023.05.04-10.11.12.5000-17-5994-movie-HIGH-1x1-a1.pts", std::nullopt},
        {"/x/notes.pts", std::nullopt},
        {std::string("/x/") + chunkName + ".mov", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(PtsFile::chunkRange(c.name), c.range) << c.name;
}

// The reader reads the names the chunker writes, whatever their fields.
TEST_F(PtsFileTest, ChunkNamesOfTheChunkerAreRead) {
    struct Case {
        std::int64_t time, frames, span;
        ResolutionSpecifier resolution;
        MovFileResolution movie;
        std::int64_t width, height;
        std::string colorId;
    };
    const std::vector<Case> cases = {
        {1, 1, 0, ResolutionSpecifier::small, MovFileResolution::small, 10, 10, ""},
        {1'020'000'000'001, 600, 5990, ResolutionSpecifier::high, MovFileResolution::high, 3456, 2234,
         "p3d65"},
        {1'020'000'000'000, 2, 10, ResolutionSpecifier::half, MovFileResolution::half, 1728, 1117,
         "0a1b2c3d"},
    };
    for (const Case& c : cases) {
        const std::string name =
            getChunkName(c.time, c.frames, c.span, c.resolution, c.width, c.height, c.colorId);
        EXPECT_EQ(PtsFile::chunkRange("/x/" + name + ".pts"), (FrameRange{c.time, c.time + c.span})) << name;
        const SingleMovie movie(folder.file("c/" + name + ".mov", "1"));
        EXPECT_EQ(movie.resolution(), c.movie) << name;
        EXPECT_EQ(movie.width(), c.width) << name;
        EXPECT_EQ(movie.height(), c.height) << name;
    }
}

TEST_F(PtsFileTest, ChunkFileIsNotReadAndUnknownNamesGetAnEmptyRange) {
    // Contents that disagree with the name: the name wins.
    const std::string chunk = folder.pts(std::string("c/") + chunkName + ".pts", {1, 2, 3});
    EXPECT_EQ(PtsFile(chunk).frameRange(), (FrameRange{chunkStart, chunkStart + 5994}));
    EXPECT_TRUE(PtsFile(chunk).isFinished());

    const std::string odd = folder.pts("c/odd.pts", {1, 2, 3});
    testing::internal::CaptureStdout();
    const PtsFile file(odd);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(file.frameRange(), (FrameRange{0, 0}));
    EXPECT_NE(out.find("!!! PtsFile: " + odd), std::string::npos) << out;
}

TEST_F(PtsFileTest, RecordingFolderFileIsFinishedOnceChecked) {
    const std::string path = folder.pts("rec/frames.pts", {1});
    EXPECT_FALSE(PtsFile(path).isFinished());
    folder.file("rec/checked");
    EXPECT_TRUE(PtsFile(path).isFinished());
}

TEST_F(PtsFileTest, FindPrefersTheMoviesOwnTimestampFile) {
    const std::string movie = folder.path() + "/x/chunk.mov";
    EXPECT_EQ(PtsFile::find(movie), nullptr);
    folder.pts("x/frames.pts", {5});
    ASSERT_NE(PtsFile::find(movie), nullptr);
    EXPECT_EQ(PtsFile::find(movie)->path(), folder.path() + "/x/frames.pts");
    folder.pts("x/chunk.pts", {5});
    EXPECT_EQ(PtsFile::find(movie)->path(), folder.path() + "/x/chunk.pts");
}

TEST_F(PtsFileTest, PlaylistCandidatesPreferTheExactName) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::optional<std::string> highSegment;
    };
    const std::vector<Case> cases = {
        {"exact name first", {"movie-high.m3u8", "movie-high-abc.m3u8"}, "exact.m4s"},
        {"suffixed name alone", {"movie-high-abc.m3u8"}, "suffixed.m4s"},
        {"other resolution only", {"movie-half.m3u8"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string dir = std::string(c.name) + "/";
        for (const auto& name : c.files)
            folder.file(dir + name, ptsfixture::playlist(
                                        {{2, name == "movie-high.m3u8" ? "exact.m4s" : "suffixed.m4s"}}));
        const PtsFile file(folder.pts(dir + "frames.pts", {1}));
        const auto& playlists = file.m3u8Playlists();
        const auto high = playlists.find(MovFileResolution::high);
        if (!c.highSegment) {
            EXPECT_EQ(high, playlists.end()) << c.name;
            continue;
        }
        ASSERT_NE(high, playlists.end()) << c.name;
        ASSERT_EQ(high->second.segments.size(), 1u) << c.name;
        EXPECT_EQ(high->second.segments[0].uri, *c.highSegment) << c.name;
        EXPECT_EQ(playlists.count(MovFileResolution::small), 0u) << c.name;
    }
}

TEST_F(PtsFileTest, FindMoviesByKind) {
    const std::string rec = folder.path() + "/rec/";
    for (const char* name : {"movie-high-100x50.mov", "movie-small-20x10.mov", "movie-huge-100x100.mov",
                             "notes.mov", "movie-half-50x25.m3u8", "movie-high.m3u8"})
        folder.file(std::string("rec/") + name, "#EXTM3U\n");
    const PtsFile file(folder.pts("rec/frames.pts", {1}));

    using Source = PtsFile::MovieSource;
    EXPECT_EQ(paths(file.findMovies(Source::mov)),
              (std::vector<std::string>{rec + "movie-high-100x50.mov", rec + "movie-small-20x10.mov"}));
    EXPECT_EQ(paths(file.findMovies(Source::m3u8)),
              (std::vector<std::string>{rec + "movie-half-50x25.m3u8"}));
    EXPECT_EQ(paths(file.findMovies(Source::both)),
              (std::vector<std::string>{rec + "movie-high-100x50.mov", rec + "movie-small-20x10.mov",
                                        rec + "movie-half-50x25.m3u8"}));
    // The size-less playlist is still loaded as a playlist.
    EXPECT_EQ(file.m3u8Playlists().count(MovFileResolution::high), 1u);
    EXPECT_EQ(paths(file.movies()), paths(file.findMovies(Source::both)));

    // A chunk's timestamp file has exactly its own movie.
    const std::string chunkMovie = folder.file(std::string("chunks/") + chunkName + ".mov", "m");
    const PtsFile chunk(folder.pts(std::string("chunks/") + chunkName + ".pts", {}));
    EXPECT_EQ(paths(chunk.findMovies(Source::both)), (std::vector<std::string>{chunkMovie}));
}

TEST_F(PtsFileTest, FolderNamesWithPatternCharactersAreTakenLiterally) {
    const std::string movie = folder.file("rec [1] {a,b}/movie-high-10x10.mov", "m");
    folder.file("rec 1 a/movie-high-10x10.mov", "m");
    const PtsFile file(folder.pts("rec [1] {a,b}/frames.pts", {1}));
    EXPECT_EQ(paths(file.findMovies(PtsFile::MovieSource::both)), (std::vector<std::string>{movie}));
}

TEST_F(PtsFileTest, PlaylistMoviesGoThroughThePathMapper) {
    const std::string playlist = folder.file("rec/movie-high-1728x1117.m3u8", "#EXTM3U\n");
    EXPECT_EQ(SingleMovie(playlist).path(), playlist);

    const std::string base = folder.path();
    SingleMovie::setHlsPathMapper([base](const std::string& path) {
        std::string mapped = path;
        mapped.replace(0, base.size(), "http://127.0.0.1:4711");
        return mapped;
    });
    const SingleMovie mapped(playlist);
    SingleMovie::setHlsPathMapper({});
    EXPECT_EQ(mapped.path(), "http://127.0.0.1:4711/rec/movie-high-1728x1117.m3u8");
    EXPECT_EQ(mapped.orgPath(), playlist);
    // Movie files are never mapped.
    EXPECT_EQ(SingleMovie(folder.file("rec/movie-high-1x1.mov")).path(),
              folder.path() + "/rec/movie-high-1x1.mov");
}

TEST(SingleMovie, NamesAndFailures) {
    Folder folder;
    struct Case {
        std::string name;
        std::optional<std::uint64_t> fakeSize;
        bool create;
        std::string error;  // "" when it is a movie
        MovFileResolution resolution = MovFileResolution::high;
        int width = 0, height = 0;
    };
    const std::string d = folder.path() + "/";
    const std::vector<Case> cases = {
        {"movie-half-1728x1117.mov", {}, true, "", MovFileResolution::half, 1728, 1117},
        {std::string(chunkName) + ".mov", {}, true, "", MovFileResolution::high, 3456, 2234},
        {"2023.05.04-10.11.12.5000-17-5994-movie-small-864x558.mov",
         {},
         true,
         "",
         MovFileResolution::small,
         864,
         558},
        {"movie-huge-100x100.mov", {}, true, "unknown resolution " + d + "movie-huge-100x100.mov"},
        {"notes.mov", {}, true, "MoviePath not a movie " + d + "notes.mov"},
        {"2023.05.04-10.11.12.5000-17-5994-movie-high-wxh-a1.mov",
         {},
         true,
         "MoviePath not a movie " + d + "2023.05.04-10.11.12.5000-17-5994-movie-high-wxh-a1.mov"},
        {"movie-high-10x10.mov",
         {},
         false,
         "!! " + d + "movie-high-10x10.mov does not exist and we have no offline-size"},
        {"movie-small-10x10.mov", 4711, false, "", MovFileResolution::small, 10, 10},
    };
    for (const Case& c : cases) {
        const std::string path = c.create ? folder.file(c.name, "12345") : d + c.name;
        EXPECT_EQ(failure(path, c.fakeSize), c.error) << c.name;
        if (!c.error.empty()) continue;
        const SingleMovie movie(path, c.fakeSize);
        EXPECT_EQ(movie.resolution(), c.resolution) << c.name;
        EXPECT_EQ(movie.width(), c.width) << c.name;
        EXPECT_EQ(movie.height(), c.height) << c.name;
        EXPECT_EQ(movie.fileSize(), c.create ? 5u : *c.fakeSize) << c.name;
    }
}

TEST(SingleMovie, IdentityOrderAndCoding) {
    const SingleMovie a("/r/movie-small-1x1.mov", 1);
    const SingleMovie b("/r/movie-small-1x1.mov", 99);
    const SingleMovie c("/r/movie-half-1x1.mov", 1000);
    const SingleMovie d("/r/movie-half-2x2.mov", 10);
    EXPECT_EQ(b.id(), a.id() + 1);  // one process-wide sequence
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<SingleMovie>()(a), std::hash<SingleMovie>()(b));
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(d < c);  // same rank: the smaller file first
    EXPECT_TRUE(c < a);  // half before small whatever the size
    EXPECT_TRUE(a < b);  // equal paths, still ordered by size
    EXPECT_EQ(a.description(), "SingleMovie(/r/movie-small-1x1.mov) fileSize:1");

    const auto json = c.encode();
    EXPECT_EQ(json.dump(), "{\"id\":" + std::to_string(c.id()) +
                               ",\"path\":\"/r/movie-half-1x1.mov\",\"orgPath\":\"/r/movie-half-1x1.mov\","
                               "\"resolution\":\"half\",\"width\":1,\"height\":1,\"fileSize\":1000}");
    const auto decoded = SingleMovie::decode(nlohmann::json::parse(json.dump()));
    EXPECT_EQ(decoded->id(), c.id());
    EXPECT_EQ(decoded->encode(), json);

    auto wrong = nlohmann::json::parse(json.dump());
    wrong["resolution"] = "huge";
    EXPECT_THROW(SingleMovie::decode(wrong), nlohmann::json::exception);
    wrong.erase("resolution");
    EXPECT_THROW(SingleMovie::decode(wrong), nlohmann::json::exception);
}

TEST(MovFileResolution, RawValuesAndRank) {
    EXPECT_EQ(movFileResolution("half"), MovFileResolution::half);
    EXPECT_EQ(movFileResolution("High"), std::nullopt);
    EXPECT_EQ(movFileResolution(""), std::nullopt);
    std::vector<MovFileResolution> all{MovFileResolution::small, MovFileResolution::high,
                                       MovFileResolution::half};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<MovFileResolution>{MovFileResolution::high, MovFileResolution::half,
                                                   MovFileResolution::small}));
}

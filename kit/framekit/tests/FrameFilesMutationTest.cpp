#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "Mutation.h"
#include "PtsFixture.h"
#include "framekit/FramePtsFile.h"
#include "framekit/M3U8Playlist.h"
#include "framekit/PtsFile.h"

using namespace mnemix;

namespace {

std::string ptsBytes(const std::vector<std::int64_t>& entries) {
    return std::string(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(std::int64_t));
}

const std::vector<std::string>& playlistSeeds() {
    static const std::vector<std::string> seeds = {
        ptsfixture::playlist({{2.0, "seg0.m4s"}, {1.5, "seg1.m4s"}, {2.0, "seg2.m4s"}}),
        "#EXTM3U\r\n#EXT-X-VERSION:7\r\n#EXT-X-MAP:URI=\"init.mp4\"\r\n#EXTINF:2.000,title\r\n"
        "seg0.m4s\r\n#EXTINF:1e308,\r\nseg1.m4s\r\n#EXTINF:-0.5,\r\nseg2.m4s\r\n",
        "#EXTM3U\n#EXTINF:nan,\n\xe2\x80\xa8seg\xc3\xa9.m4s\x0b#EXTINF:inf,\x0cseg1.m4s\n",
    };
    return seeds;
}

// Damaged playlists give a playlist or none, and their lookups stay inside
// the segment list.
TEST(FrameFilesMutation, DamagedPlaylistsParse) {
    testsupport::Mutator mutator(0x3E8);
    const std::size_t before = testsupport::residentBytes();
    int withSegments = 0;
    for (int round = 0; round < 30000; ++round) {
        const std::string text = mutator.mutate(playlistSeeds()[round % playlistSeeds().size()]);
        const auto playlist = M3U8Parser::parse(text);
        ASSERT_TRUE(playlist.has_value());
        if (!playlist->segments.empty()) ++withSegments;
        for (double at : {0.0, 1.9, 3.5, -1.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()})
            if (const auto s = playlist->segment(at)) { EXPECT_FALSE(s->uri.empty()); }
    }
    EXPECT_GT(withSegments, 0);
    EXPECT_LT(testsupport::residentBytes(), before + testsupport::mutationMemoryBound);
}

// Damaged frame-time files and the playlists beside them, read the ways the
// frames checker and the player read them: whole entries only, no read past
// the file, no failure other than the reader's own errors.
TEST(FrameFilesMutation, DamagedFrameTimeFilesRead) {
    ptsfixture::Folder root;
    const std::vector<std::string> seeds = {
        ptsBytes({}), ptsBytes({600, 620, 640, 660}),
        ptsBytes({std::numeric_limits<std::int64_t>::min(), 0, std::numeric_limits<std::int64_t>::max()}),
        ptsBytes({1200, 1200, 600}) + "\x7f\x7f\x7f"};
    testsupport::Mutator mutator(0xF7A3E);
    const std::size_t before = testsupport::residentBytes();
    for (int round = 0; round < 1000; ++round) {
        // A folder per round: the timestamp cache keeps files by path.
        const std::string folder = "r" + std::to_string(round);
        const std::string bytes = mutator.mutate(seeds[round % seeds.size()]);
        const std::string framesPts = root.file(folder + "/frames.pts", bytes);
        root.file(folder + "/movie-high.m3u8", mutator.mutate(playlistSeeds()[round % playlistSeeds().size()]));
        if (round % 3 == 0) root.file(folder + "/movie-half-x.m3u8", mutator.mutate(playlistSeeds()[0]));

        const auto entries = FramePtsFile::read(std::filesystem::path(framesPts).parent_path() / "movie-high",
                                                "frames.pts");
        EXPECT_EQ(entries.size(), bytes.size() / sizeof(std::int64_t));

        PtsFile file(framesPts);
        const auto list = file.pts();
        EXPECT_EQ(list.size(), entries.size());
        const FrameRange range = file.frameRange();
        EXPECT_LE(range.lowerBound, range.upperBound);
        if (!list.empty()) { EXPECT_EQ(file.position(list.back().pts).value_or(-1) % PtsFile::positionStep, 0); }
        (void)file.position(static_cast<std::int64_t>(mutator.rng()()));
        for (const auto& [resolution, playlist] : file.m3u8Playlists()) (void)playlist.segment(1.0);
        (void)file.findMovies(PtsFile::MovieSource::both);

        std::filesystem::remove_all(std::filesystem::path(root.path()) / folder);
    }
    EXPECT_LT(testsupport::residentBytes(), before + testsupport::mutationMemoryBound);
}

// Chunk names come from the recordings folder's listing; a damaged one gives
// no range or a range that does not run backwards.
TEST(FrameFilesMutation, DamagedChunkNames) {
    const std::string seed = "/rec/2024.03.01-12.30.45.1234-17-1200-movie-high-1920x1080-ab12.pts";
    testsupport::Mutator mutator(0xC4);
    int matched = 0;
    for (int round = 0; round < 30000; ++round) {
        const auto range = PtsFile::chunkRange(mutator.mutate(seed));
        if (!range) continue;
        ++matched;
        EXPECT_LE(range->lowerBound, range->upperBound);
    }
    EXPECT_GT(matched, 0);
}

}  // namespace

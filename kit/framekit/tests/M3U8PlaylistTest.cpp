#include <gtest/gtest.h>

#include "PtsFixture.h"
#include "framekit/M3U8Playlist.h"

using namespace mnemix;

TEST(M3U8Parser, Texts) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<M3U8Segment> segments;
        double total;
    };
    const std::string sample =
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.000,\nseg0.m4s\n#EXTINF:1.5,\nseg1.m4s\n#EXT-X-ENDLIST";
    const std::vector<Case> cases = {
        {"sample", sample, {{2.0, "seg0.m4s", 0.0}, {1.5, "seg1.m4s", 2.0}}, 3.5},
        {"CR LF and blank lines",
         "#EXTM3U\r\n\r\n#EXTINF:2.000,\r\n  seg0.m4s \t\r\n\r\n#EXTINF:1.5,\r\nseg1.m4s\r\n",
         {{2.0, "seg0.m4s", 0.0}, {1.5, "seg1.m4s", 2.0}},
         3.5},
        {"other line separators",
         "#EXTINF:1,\rseg0\u2028#EXTINF:2,\u2029seg1",
         {{1, "seg0", 0}, {2, "seg1", 1}},
         3},
        {"no EXTINF before a segment", "a\n#EXTINF:3,\nb\n", {{0, "a", 0}, {3, "b", 0}}, 3},
        {"unreadable duration", "#EXTINF:abc,\nx\n#EXTINF:,\ny\n", {{0, "x", 0}, {0, "y", 0}}, 0},
        {"no comma", "#EXTINF:4\nx\n", {{4, "x", 0}}, 4},
        {"title after the comma", "#EXTINF:2.5,title, more\nx\n", {{2.5, "x", 0}}, 2.5},
        {"second EXTINF replaces the first", "#EXTINF:1,\n#EXTINF:2,\nx\n", {{2, "x", 0}}, 2},
        {"pending duration does not carry over", "#EXTINF:1,\nx\ny\n", {{1, "x", 0}, {0, "y", 1}}, 1},
        {"tags and comments ignored",
         "#EXT-X-KEY:METHOD=AES-128,URI=\"enc.key\"\n# note\n#EXT-X-MAP:URI=\"i.mp4\"\n",
         {},
         0},
        {"empty", "", {}, 0},
    };
    for (const Case& c : cases) {
        const auto playlist = M3U8Parser::parse(c.text);
        ASSERT_TRUE(playlist.has_value()) << c.name;
        EXPECT_EQ(playlist->segments, c.segments) << c.name;
        EXPECT_DOUBLE_EQ(playlist->totalDuration, c.total) << c.name;
    }
}

TEST(M3U8Playlist, SegmentAtIsHalfOpenAndSkipsEmptySegments) {
    const M3U8Playlist playlist{{{2.0, "seg0", 0.0}, {0.0, "empty", 2.0}, {1.5, "seg1", 2.0}}, 3.5};
    struct Case {
        double at;
        std::optional<std::string> uri;
    };
    const std::vector<Case> cases = {
        {-0.1, std::nullopt}, {0, "seg0"}, {1.99, "seg0"}, {2.0, "seg1"}, {3.49, "seg1"}, {3.5, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto segment = playlist.segment(c.at);
        EXPECT_EQ(segment ? std::optional(segment->uri) : std::nullopt, c.uri) << c.at;
    }
}

TEST(M3U8Parser, FilesMustBeReadableUtf8) {
    ptsfixture::Folder folder;
    const auto good = M3U8Parser::parseFile(folder.file("ok.m3u8", "#EXTINF:1,\nä.m4s\n"));
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->segments.at(0).uri, "ä.m4s");
    EXPECT_EQ(M3U8Parser::parseFile(folder.file("bad.m3u8", "#EXTINF:1,\n\xff\xfe.m4s\n")), std::nullopt);
    EXPECT_EQ(M3U8Parser::parseFile(folder.path() + "/missing.m3u8"), std::nullopt);
    EXPECT_EQ(M3U8Parser::parseFile(folder.path()), std::nullopt);
}

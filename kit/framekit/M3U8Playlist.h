#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mnemix {

// One media segment of an HLS playlist.
struct M3U8Segment {
    double duration = 0;   // seconds, from its "#EXTINF:" line; 0 without one
    std::string uri;       // the segment line, trimmed (normally relative to the playlist's folder)
    double startTime = 0;  // sum of the durations of all earlier segments

    bool operator==(const M3U8Segment&) const = default;
};

// The segment list of a media playlist; every other tag is ignored.
struct M3U8Playlist {
    std::vector<M3U8Segment> segments;
    double totalDuration = 0;

    // The first segment with startTime <= at < startTime + duration; none
    // before 0, at or after the end, or inside a zero-length segment.
    std::optional<M3U8Segment> segment(double at) const;

    bool operator==(const M3U8Playlist&) const = default;
};

class M3U8Parser {
public:
    // Reads the file as UTF-8 text and parses it; none when it cannot be read
    // or is not valid UTF-8.
    static std::optional<M3U8Playlist> parseFile(const std::string& from);
    // Every text gives a playlist, possibly without segments. Lines end at
    // every newline kind (LF, CR, CR LF, VT, FF, NEL, U+2028, U+2029).
    static std::optional<M3U8Playlist> parse(std::string_view content);
};

}  // namespace mnemix

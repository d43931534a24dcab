#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/GlobPaths.h"
#include "common/MediaTime.h"
#include "framekit/M3U8Playlist.h"
#include "framekit/SingleMovie.h"

namespace mnemix {

// A frame time and the position of its frame inside the movies beside the
// timestamp file (entry i sits at position i * 10).
struct Pts2Pos {
    std::int64_t pts = 0;
    std::int64_t pos = 0;

    bool operator==(const Pts2Pos&) const = default;
    // Compares the frame times only.
    bool operator<(const Pts2Pos& other) const { return pts < other.pts; }
};

// A frame time as a media time.
inline CMTime presentationTime(std::int64_t pts) {
    return CMTime::make(pts, CMTime::frameTimescale);
}

// Closed range of frame times a timestamp file covers.
struct FrameRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    bool contains(std::int64_t pts) const { return lowerBound <= pts && pts <= upperBound; }
    bool operator==(const FrameRange&) const = default;
};

// One timestamp file: a flat array of native int64 frame times, one per
// frame in writing order. Two kinds: "frames.pts" of a recording folder
// (range from its contents) and a chunk's "<chunk name>.pts" (range from its
// name alone). Shared between results (std::shared_ptr); the range and the
// movie list are guarded, so a PtsFile may be read from any thread.
class PtsFile {
public:
    enum class MovieSource { m3u8, mov, both };

    // Never fails: a file it cannot interpret gets the range 0...0.
    // Loads the HLS playlists beside it.
    explicit PtsFile(std::string path);
    PtsFile(const PtsFile&) = delete;
    PtsFile& operator=(const PtsFile&) = delete;

    // The timestamp file of a movie: "<movie>.pts", else "frames.pts" in the
    // movie's folder; none when neither exists.
    static std::shared_ptr<PtsFile> find(const std::string& moviePath);

    const std::string& path() const { return path_; }

    FrameRange frameRange() const;
    void setFrameRange(FrameRange range);

    // At most one playlist per resolution; filled at creation.
    const std::map<MovFileResolution, M3U8Playlist>& m3u8Playlists() const { return m3u8Playlists_; }

    // findMovies(both) on first use, then the stored list (or what
    // setMovies() put there).
    std::vector<std::shared_ptr<SingleMovie>> movies() const;
    void setMovies(std::vector<std::shared_ptr<SingleMovie>> movies);

    // The position of the first entry equal to `pts` (entry index * 10); none
    // when no entry equals it or the file is unreadable.
    std::optional<std::int64_t> position(std::int64_t pts) const;

    // False only for a "frames.pts" whose folder has no "checked" marker yet
    // (it may still grow).
    bool isFinished() const;

    // Every entry with its position, in file order; empty when unreadable.
    std::vector<Pts2Pos> pts() const;

    // The movies beside the file: for "frames.pts" the folder's
    // "movie*.mov" and/or "movie*.m3u8" (each sorted by name, .mov first for
    // `both`); for a chunk's file the ".mov" of the same name. Names that are
    // no movie are left out.
    std::vector<std::shared_ptr<SingleMovie>> findMovies(MovieSource source) const;

    // Chunk file names: "<start>-<n>-<span>-movie-<res>-<W>x<H>[-<suffix>].pts"
    // with start "yyyy.MM.dd-HH.mm.ss.SSSS" in UTC. The range start...start +
    // span; none when the name does not match, the date is impossible or a
    // number overflows.
    static std::optional<FrameRange> chunkRange(const std::string& path);

    static constexpr std::int64_t positionStep = 10;

private:
    void loadM3U8Playlists();

    const std::string path_;
    std::map<MovFileResolution, M3U8Playlist> m3u8Playlists_;
    mutable std::mutex mutex_;
    FrameRange frameRange_;
    mutable std::optional<std::vector<std::shared_ptr<SingleMovie>>> movies_;
};

}  // namespace mnemix

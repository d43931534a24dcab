#pragma once

#include <QLoggingCategory>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/Date.h"
#include "common/MediaTime.h"
#include "framekit/PtsFile.h"
#include "framekit/SingleMovie.h"

namespace mnemix {

// The frame reader's log: "[FrameReader] <message>" on the
// "MnemixKit.FrameReader" category, and "FrameReader: <message>" to the hook
// the app may install. Safe from any thread.
class FrameReaderLog {
public:
    using Logger = std::function<void(const std::string&)>;
    static void setLogger(Logger logger);  // an empty function removes it
    static void log(const std::string& message);
    // "MnemixKit.FrameReader".
    static const QLoggingCategory& category();
};

// Everything recorded in a recordings folder: the ascending frame times and
// the timestamp files they come from. A value; its PtsFile and SingleMovie
// members are shared, so copies see the same movie lists.
class FrameReaderResult {
public:
    struct MoviePos {
        std::shared_ptr<SingleMovie> movie;
        std::int64_t pos = 0;
    };

    // One continuous stretch of recording.
    struct MnemixRange {
        std::int64_t firstFrame = 0;
        std::int64_t lastFrame = 0;
        int frameCount = 0;  // index of the last frame minus index of the first

        double duration() const { return static_cast<double>(lastFrame - firstFrame) / 600.0; }
        std::pair<Date, Date> dateRange() const;
        // "<first> - <last> duration:<whole seconds> frames:<frameCount>",
        // dates in UTC.
        std::string description() const;
        bool operator==(const MnemixRange&) const = default;
    };

    struct MovPos {
        std::string path;
        CMTime pos;
        std::int64_t diff = 0;  // frame shown minus the time asked for, in 1/600 s
        int width = 0;          // the movie's picture, as its name gives it
        int height = 0;
    };

    struct PathAndPos {
        std::string path;
        std::int64_t pos = 0;
        bool operator==(const PathAndPos&) const = default;
    };

    // Ascending, without duplicates and without deleted frames.
    std::vector<std::int64_t> frames;
    // In load order.
    std::vector<std::shared_ptr<PtsFile>> ptsFiles;
    // The ptsFiles that are not finished and may still grow.
    std::vector<std::shared_ptr<PtsFile>> dataMayChangePtsFiles;
    std::unordered_set<std::int64_t> deletedFrames;

    int frameCount() const { return static_cast<int>(frames.size()); }
    int ptsCount() const { return static_cast<int>(ptsFiles.size()); }
    std::optional<std::int64_t> firstFrame() const;
    std::optional<std::int64_t> lastFrame() const;

    // The first index whose frame time is >= `to`; none when all are earlier.
    std::optional<std::size_t> nearestIndex(std::int64_t to) const;

    // The nearer of the frames around `at` (the later one on a tie) in the
    // movie of exactly `dimension`; none (and "no frame for <date>" logged)
    // otherwise.
    std::optional<MovPos> movPos(std::int64_t at, MovFileResolution dimension) const;

    // The movie and position of exactly the frame `pts`. With a resolution:
    // that one. Without: where the folder has playlists, the first of high,
    // half, small whose segment file is on disk, else small; without
    // playlists, high.
    std::optional<PathAndPos> bestPathAndPos(
        std::int64_t pts, std::optional<MovFileResolution> onlyResolution = std::nullopt) const;

    // The continuous ranges (a gap over 6000 = 10 s splits). No frames: the
    // callback runs at once with an empty list; otherwise the ranges are
    // computed off the main thread and delivered on the main queue.
    void getRanges(std::function<void(std::vector<MnemixRange>)> callback) const;
    // The computation of getRanges.
    static std::vector<MnemixRange> ranges(const std::vector<std::int64_t>& frames);

    // Makes `files` the result's files and rebuilds `frames` from them;
    // set `deletedFrames` first.
    void setPtsFiles(std::vector<std::shared_ptr<PtsFile>> files);
    // Appends one file (and to dataMayChangePtsFiles when not finished);
    // frames stay as they are.
    void add(std::shared_ptr<PtsFile> ptsFile);
    // `folder` ends in "/": its "frames.pts" file plays from its HLS
    // playlists only from now on.
    void switchToHLS(const std::string& folder);

    // Gap that ends a range, in 1/600 s.
    static constexpr std::int64_t rangeGap = 6000;

private:
    std::vector<MoviePos> moviePositions(std::int64_t pts) const;
};

}  // namespace mnemix

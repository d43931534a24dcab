#include "framekit/FrameReaderResult.h"

#include <fmt/format.h>

#include <QThreadPool>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>

#include "common/MainThread.h"
#include "common/Measure.h"
#include "common/PoolTask.h"
#include "common/TextHelpers.h"
#include "framekit/HLSDebugLogger.h"
#include "framekit/PtsCache.h"

namespace mnemix {
namespace {

struct LoggerHook {
    std::mutex mutex;
    FrameReaderLog::Logger logger;
};

LoggerHook& loggerHook() {
    static LoggerHook hook;
    return hook;
}

// The local HLS server's base address and the "/" after it.
constexpr char hlsBaseAddress[] = R"(http://(?:127\.0\.0\.1|localhost|\[::1\]):\d+/)";

std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return a > b ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// "2023-05-04 10:11:12 +0000".
std::string describe(Date date) {
    const auto seconds = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm parts{};
    if (!gmtime_r(&seconds, &parts)) return "?";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

// The movie path without the HLS server's address, for messages.
std::string relativeMoviePath(const std::string& path) {
    std::string rel = path;
    if (const auto found = matching(rel, hlsBaseAddress)) {
        const auto at = rel.find(found->front().front());
        rel.erase(at, found->front().front().size());
    }
    if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    return rel;
}

const std::vector<MovFileResolution> checkOrder{MovFileResolution::high, MovFileResolution::half,
                                                MovFileResolution::small};

template <class List>
auto firstOf(const List& list, MovFileResolution resolution) {
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& moviePos) { return moviePos.movie->resolution() == resolution; });
}

// Whether the local segment of `r` holding `t` is on disk; logs the outcome.
std::optional<FrameReaderResult::PathAndPos> segmentAvailable(
    MovFileResolution r, const std::map<MovFileResolution, M3U8Playlist>& playlists,
    const std::vector<FrameReaderResult::MoviePos>& positions, double t) {
    const auto& log = hlsDebugLogger();
    const std::string res = rawValue(r);
    const auto m = firstOf(positions, r);
    if (m == positions.end()) {
        log.debug("checkSegmentAvailability - no movie position found for resolution: " + res);
        return std::nullopt;
    }
    const std::string rel = relativeMoviePath(m->movie->path());
    const auto playlist = playlists.find(r);
    if (playlist == playlists.end()) {
        log.warning(
            fmt::format("checkSegmentAvailability - no playlist found for resolution: {}, frameTime: "
                        "{:.2f}s, framePos: {}, movie: {}",
                        res, t, m->pos, rel));
        return std::nullopt;
    }
    const auto& segments = playlist->second.segments;
    const auto segment = playlist->second.segment(t);
    if (!segment) {
        const double start = segments.empty() ? 0 : segments.front().startTime;
        const double end = segments.empty() ? 0 : segments.back().startTime + segments.back().duration;
        log.error(
            fmt::format("checkSegmentAvailability - segment NOT FOUND for frameTime: {:.2f}s, framePos: {}, "
                        "resolution: {}, playlist duration: {:.2f}s, segments: {}, range: {:.2f}s - {:.2f}s, "
                        "movie: {}",
                        t, m->pos, res, end, segments.size(), start, end, rel));
        return std::nullopt;
    }
    const std::filesystem::path folder = std::filesystem::path(m->movie->orgPath()).parent_path();
    std::error_code error;
    if (std::filesystem::exists(folder / segment->uri, error)) {
        log.trace(
            fmt::format("checkSegmentAvailability - segment found: {}, frameTime: {:.2f}s, framePos: {}, "
                        "resolution: {}, movie: {}",
                        segment->uri, t, m->pos, res, rel));
        return FrameReaderResult::PathAndPos{m->movie->path(), m->pos};
    }
    log.warning(
        fmt::format("checkSegmentAvailability - segment file missing: {}, frameTime: {:.2f}s, "
                    "resolution: {}, movie: {}",
                    segment->uri, t, res, rel));
    return std::nullopt;
}

}  // namespace

const QLoggingCategory& FrameReaderLog::category() {
    static const QLoggingCategory category("MnemixKit.FrameReader");
    return category;
}

void FrameReaderLog::setLogger(Logger logger) {
    auto& hook = loggerHook();
    std::lock_guard lock(hook.mutex);
    hook.logger = std::move(logger);
}

void FrameReaderLog::log(const std::string& message) {
    Logger logger;
    {
        auto& hook = loggerHook();
        std::lock_guard lock(hook.mutex);
        logger = hook.logger;
    }
    if (logger) logger("FrameReader: " + message);
    qCInfo(category(), "[FrameReader] %s", message.c_str());
}

std::pair<Date, Date> FrameReaderResult::MnemixRange::dateRange() const {
    return {Date::fromTimeIntervalSince1970(static_cast<double>(firstFrame) / 600.0),
            Date::fromTimeIntervalSince1970(static_cast<double>(lastFrame) / 600.0)};
}

std::string FrameReaderResult::MnemixRange::description() const {
    const auto [first, last] = dateRange();
    return describe(first) + " - " + describe(last) +
           " duration:" + std::to_string(static_cast<std::int64_t>(duration())) +
           " frames:" + std::to_string(frameCount);
}

std::optional<std::int64_t> FrameReaderResult::firstFrame() const {
    if (frames.empty()) return std::nullopt;
    return frames.front();
}

std::optional<std::int64_t> FrameReaderResult::lastFrame() const {
    if (frames.empty()) return std::nullopt;
    return frames.back();
}

std::optional<std::size_t> FrameReaderResult::nearestIndex(std::int64_t to) const {
    const auto found = std::lower_bound(frames.begin(), frames.end(), to);
    if (found == frames.end()) return std::nullopt;
    return static_cast<std::size_t>(found - frames.begin());
}

std::vector<FrameReaderResult::MoviePos> FrameReaderResult::moviePositions(std::int64_t pts) const {
    std::vector<MoviePos> positions;
    for (const auto& file : ptsFiles) {
        if (!file->frameRange().contains(pts)) continue;
        const auto pos = file->position(pts);
        if (!pos) continue;
        for (const auto& movie : file->movies()) positions.push_back({movie, *pos});
    }
    std::stable_sort(positions.begin(), positions.end(), [](const MoviePos& a, const MoviePos& b) {
        return rank(a.movie->resolution()) < rank(b.movie->resolution());
    });
    return positions;
}

std::optional<FrameReaderResult::MovPos> FrameReaderResult::movPos(std::int64_t at,
                                                                   MovFileResolution dimension) const {
    if (const auto i = nearestIndex(at)) {
        std::int64_t f = frames[*i];
        if (f > at && *i > 0) {
            // At equal distance the later frame wins.
            const std::int64_t p = frames[*i - 1];
            if (static_cast<__int128>(at) - p < static_cast<__int128>(f) - at) f = p;
        }
        const auto positions = moviePositions(f);
        if (const auto found = firstOf(positions, dimension); found != positions.end())
            return MovPos{found->movie->path(), CMTime::make(found->pos, CMTime::frameTimescale),
                          saturatingDifference(f, at), found->movie->width(), found->movie->height()};
    }
    FrameReaderLog::log("no frame for " + CMTime::make(at, CMTime::frameTimescale).asDate());
    return std::nullopt;
}

std::optional<FrameReaderResult::PathAndPos> FrameReaderResult::bestPathAndPos(
    std::int64_t pts, std::optional<MovFileResolution> onlyResolution) const {
    const auto positions = moviePositions(pts);
    if (onlyResolution) {
        const auto found = firstOf(positions, *onlyResolution);
        if (found == positions.end()) return std::nullopt;
        return PathAndPos{found->movie->path(), found->pos};
    }
    if (positions.empty()) return std::nullopt;

    const auto holder = std::find_if(ptsFiles.begin(), ptsFiles.end(),
                                     [&](const auto& file) { return file->frameRange().contains(pts); });
    const auto& playlists = (*holder)->m3u8Playlists();

    auto fallback = MovFileResolution::high;
    if (!playlists.empty()) {
        const double t = static_cast<double>(positions.front().pos) / 600.0;
        for (const auto r : checkOrder)
            if (auto available = segmentAvailable(r, playlists, positions, t)) return available;
        fallback = MovFileResolution::small;
    }
    const auto found = firstOf(positions, fallback);
    if (found == positions.end()) return std::nullopt;
    return PathAndPos{found->movie->path(), found->pos};
}

std::vector<FrameReaderResult::MnemixRange> FrameReaderResult::ranges(
    const std::vector<std::int64_t>& frames) {
    std::vector<MnemixRange> list;
    if (frames.empty()) return list;
    std::size_t start = 0;
    for (std::size_t e = 0; e + 1 < frames.size(); ++e) {
        if (static_cast<__int128>(frames[e + 1]) - frames[e] <= rangeGap) continue;
        list.push_back({frames[start], frames[e], static_cast<int>(e - start)});
        start = e + 1;
    }
    list.push_back({frames[start], frames.back(), static_cast<int>(frames.size() - 1 - start)});
    return list;
}

void FrameReaderResult::getRanges(std::function<void(std::vector<MnemixRange>)> callback) const {
    if (frames.empty()) {
        callback({});
        return;
    }
    mnemix::startInPool(*QThreadPool::globalInstance(), [frames = frames, callback = std::move(callback)] {
        auto list = ranges(frames);
        runOnMain([callback, list = std::move(list)] { callback(list); });
    });
}

void FrameReaderResult::setPtsFiles(std::vector<std::shared_ptr<PtsFile>> files) {
    ptsFiles = std::move(files);
    dataMayChangePtsFiles.clear();
    for (const auto& file : ptsFiles)
        if (!file->isFinished()) dataMayChangePtsFiles.push_back(file);
    frames.clear();

    frames = Measure::sync("flatMap", "", [&] {
        std::vector<std::int64_t> all;
        for (const auto& file : ptsFiles)
            if (const auto data = PtsCache::shared().pts(file->path()))
                all.insert(all.end(), data->pts.begin(), data->pts.end());
        std::sort(all.begin(), all.end());
        return all;
    });
    if (!frames.empty()) {
        Measure::sync("unique", "", [&] {
            std::vector<std::int64_t> kept;
            kept.reserve(frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                if (i > 0 && frames[i] == frames[i - 1]) continue;
                if (deletedFrames.count(frames[i])) continue;
                kept.push_back(frames[i]);
            }
            frames = std::move(kept);
        });
    }
    std::cout << "loaded frames: " << frames.size() << " " << frames.size() * sizeof(std::int64_t)
              << std::endl;
}

void FrameReaderResult::add(std::shared_ptr<PtsFile> ptsFile) {
    if (!ptsFile->isFinished()) dataMayChangePtsFiles.push_back(ptsFile);
    ptsFiles.push_back(std::move(ptsFile));
}

void FrameReaderResult::switchToHLS(const std::string& folder) {
    const std::string path = folder + "frames.pts";
    const auto found = std::find_if(ptsFiles.begin(), ptsFiles.end(),
                                    [&](const auto& file) { return file->path() == path; });
    if (found != ptsFiles.end()) (*found)->setMovies((*found)->findMovies(PtsFile::MovieSource::m3u8));
}

}  // namespace mnemix

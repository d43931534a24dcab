#include "framekit/PtsFile.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>

#include "common/Failure.h"
#include "common/TextHelpers.h"
#include "framekit/PtsCache.h"
#include "moviechunks/ChunkNames.h"

namespace mnemix {
namespace {

namespace fs = std::filesystem;

constexpr char recordingFolderFile[] = "/frames.pts";

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string folderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

}  // namespace

PtsFile::PtsFile(std::string path) : path_(std::move(path)) {
    if (endsWith(path_, recordingFolderFile)) {
        if (const auto data = PtsCache::shared().pts(path_); data && !data->pts.empty()) {
            const auto [smallest, largest] = std::minmax_element(data->pts.begin(), data->pts.end());
            frameRange_ = {*smallest, *largest};
        }
    } else if (const auto range = chunkRange(path_)) {
        frameRange_ = *range;
    } else {
        std::cout << "!!! PtsFile: " << path_ << std::endl;
    }
    loadM3U8Playlists();
}

std::optional<FrameRange> PtsFile::chunkRange(const std::string& path) {
    // A chunk's timestamp file is named as its movie, with ".pts".
    fs::path movie = fs::path(path).filename();
    if (movie.extension() != ".pts") return std::nullopt;
    movie.replace_extension(".mov");
    try {
        const ParsedChunkName chunk = parseChunkName(movie.string());
        std::int64_t last = 0;
        if (__builtin_add_overflow(chunk.timeValue, chunk.timeSpan, &last)) return std::nullopt;
        return FrameRange{chunk.timeValue, last};
    } catch (const FrameSupportError&) {
        return std::nullopt;
    }
}

std::shared_ptr<PtsFile> PtsFile::find(const std::string& moviePath) {
    std::error_code error;
    const std::string own = fs::path(moviePath).replace_extension("pts").string();
    if (fs::exists(own, error)) return std::make_shared<PtsFile>(own);
    const std::string shared = folderOf(moviePath) + recordingFolderFile;
    if (fs::exists(shared, error)) return std::make_shared<PtsFile>(shared);
    return nullptr;
}

FrameRange PtsFile::frameRange() const {
    std::lock_guard lock(mutex_);
    return frameRange_;
}

void PtsFile::setFrameRange(FrameRange range) {
    std::lock_guard lock(mutex_);
    frameRange_ = range;
}

std::vector<std::shared_ptr<SingleMovie>> PtsFile::movies() const {
    std::lock_guard lock(mutex_);
    if (!movies_) movies_ = findMovies(MovieSource::both);
    return *movies_;
}

void PtsFile::setMovies(std::vector<std::shared_ptr<SingleMovie>> movies) {
    std::lock_guard lock(mutex_);
    movies_ = std::move(movies);
}

std::optional<std::int64_t> PtsFile::position(std::int64_t pts) const {
    const auto data = PtsCache::shared().pts(path_);
    if (!data) return std::nullopt;
    const auto found = std::find(data->pts.begin(), data->pts.end(), pts);
    if (found == data->pts.end()) return std::nullopt;
    return static_cast<std::int64_t>(found - data->pts.begin()) * positionStep;
}

bool PtsFile::isFinished() const {
    if (!endsWith(path_, recordingFolderFile)) return true;
    std::error_code error;
    return fs::exists(folderOf(path_) + "/checked", error);
}

std::vector<Pts2Pos> PtsFile::pts() const {
    std::vector<Pts2Pos> list;
    const auto data = PtsCache::shared().pts(path_);
    if (!data) return list;
    list.reserve(data->pts.size());
    for (std::size_t i = 0; i < data->pts.size(); ++i)
        list.push_back({data->pts[i], static_cast<std::int64_t>(i) * positionStep});
    return list;
}

std::vector<std::shared_ptr<SingleMovie>> PtsFile::findMovies(MovieSource source) const {
    std::vector<std::string> candidates;
    if (endsWith(path_, recordingFolderFile)) {
        const std::string folder = globEscape(folderOf(path_));
        if (source != MovieSource::m3u8) candidates = globPaths(folder + "/movie*.mov");
        if (source != MovieSource::mov) {
            const auto playlists = globPaths(folder + "/movie*.m3u8");
            candidates.insert(candidates.end(), playlists.begin(), playlists.end());
        }
    } else if (endsWith(path_, ".pts")) {
        candidates.push_back(path_.substr(0, path_.size() - 3) + "mov");
    } else {
        std::cout << "PtsFile no movie for " << path_ << std::endl;
    }

    std::vector<std::shared_ptr<SingleMovie>> movies;
    for (const auto& candidate : candidates) {
        try {
            movies.push_back(std::make_shared<SingleMovie>(candidate));
        } catch (const TextError&) {
            // Not a movie of ours: left out.
        }
    }
    return movies;
}

void PtsFile::loadM3U8Playlists() {
    const std::string folder = folderOf(path_);
    for (const auto resolution :
         {MovFileResolution::high, MovFileResolution::half, MovFileResolution::small}) {
        const std::string res = rawValue(resolution);
        std::vector<std::string> candidates{"movie-" + res + ".m3u8"};
        // The converter may name it "movie-<res>-<anything>.m3u8".
        std::error_code error;
        std::vector<std::string> listed;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.find("movie-" + res) != std::string::npos && endsWith(name, ".m3u8"))
                listed.push_back(name);
        }
        if (!error && !listed.empty()) candidates.push_back(*std::min_element(listed.begin(), listed.end()));

        for (const auto& name : candidates) {
            const auto playlist = M3U8Parser::parseFile(folder + "/" + name);
            if (!playlist) continue;
            m3u8Playlists_[resolution] = *playlist;
            std::cout << "Loaded M3U8 playlist: " << name << " for " << path_ << " resolution: " << res
                      << std::endl;
            break;
        }
    }
}

}  // namespace mnemix

#include "framekit/SingleMovie.h"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/Failure.h"
#include "common/TextHelpers.h"
#include "framekit/FrameReaderResult.h"
#include "moviechunks/ChunkNames.h"

namespace mnemix {
namespace {

constexpr MovFileResolution allResolutions[] = {MovFileResolution::high, MovFileResolution::half,
                                                MovFileResolution::small};

std::atomic<std::uint32_t> nextMovieId{1};

struct Mapper {
    std::mutex mutex;
    SingleMovie::PathMapper mapper;
};

Mapper& mapper() {
    static Mapper m;
    return m;
}

// A decimal field of a movie name; none when it is no number or too large.
std::optional<int> decimal(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// "<folder>/movie-<res>-<W>x<H>.<ext>" of a recording folder.
constexpr char folderForm[] = R"(/movie-(.+)-(\d+)x(\d+)\.(.*)$)";
// The name of a chunk movie; none for any other file. A chunk of an unknown
// resolution fails as a recording of one does.
std::optional<ParsedChunkName> chunkName(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    try {
        return parseChunkName(name);
    } catch (const FrameSupportError& error) {
        if (error.message().find(" has an invalid resolution specifier: ") != std::string::npos)
            throw TextError("unknown resolution " + path);
        return std::nullopt;
    }
}

}  // namespace

const char* rawValue(MovFileResolution resolution) {
    switch (resolution) {
        case MovFileResolution::high:
            return "high";
        case MovFileResolution::half:
            return "half";
        case MovFileResolution::small:
            return "small";
    }
    return "high";
}

std::optional<MovFileResolution> movFileResolution(std::string_view raw) {
    for (const auto resolution : allResolutions)
        if (raw == rawValue(resolution)) return resolution;
    return std::nullopt;
}

int rank(MovFileResolution resolution) {
    return static_cast<int>(resolution);
}

void to_json(nlohmann::json& j, MovFileResolution resolution) {
    j = rawValue(resolution);
}

void from_json(const nlohmann::json& j, MovFileResolution& resolution) {
    const auto found = movFileResolution(j.get<std::string>());
    if (!found) throw nlohmann::json::other_error::create(501, "unknown MovFileResolution " + j.dump(), &j);
    resolution = *found;
}

void SingleMovie::describe(const std::string& path, const std::string& resolution, const std::string& width,
                           const std::string& height) {
    const auto res = movFileResolution(resolution);
    if (!res) throw TextError("unknown resolution " + path);
    const auto w = decimal(width), h = decimal(height);
    if (!w || !h) throw TextError("MoviePath not a movie " + path);
    id_ = nextMovieId.fetch_add(1);
    resolution_ = *res;
    width_ = *w;
    height_ = *h;
    path_ = orgPath_ = path;
}

SingleMovie::SingleMovie(const std::string& path, std::optional<std::uint64_t> fakeSize) {
    if (const auto folder = matching(path, folderForm)) {
        const auto& groups = folder->front();
        describe(path, groups[1], groups[2], groups[3]);
        std::cout << groups[1] << " " << groups[2] << " " << groups[3] << " " << groups[4] << std::endl;
        if (groups[4] == "m3u8")
            path_ = hlsPathMapper(path);
        else if (groups[4] != "mov")
            std::cout << "????" << std::endl;
    } else if (const auto chunk = chunkName(path)) {
        describe(path, rawValue(chunk->resolution), std::to_string(chunk->width),
                 std::to_string(chunk->height));
    } else {
        qCInfo(FrameReaderLog::category(), "MoviePath not a movie %s", ("path:" + path).c_str());
        throw TextError("MoviePath not a movie " + path);
    }

    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        const auto size = std::filesystem::file_size(path, error);
        if (error) throw TextError(error.message());
        fileSize_ = size;
    } else if (fakeSize) {
        fileSize_ = *fakeSize;
    } else {
        throw TextError("!! " + path + " does not exist and we have no offline-size");
    }
}

std::string SingleMovie::description() const {
    return "SingleMovie(" + path_ + ") fileSize:" + std::to_string(fileSize_);
}

bool SingleMovie::operator<(const SingleMovie& other) const {
    if (resolution_ != other.resolution_) return rank(resolution_) < rank(other.resolution_);
    return fileSize_ < other.fileSize_;
}

nlohmann::ordered_json SingleMovie::encode() const {
    nlohmann::ordered_json j;
    j["id"] = id_;
    j["path"] = path_;
    j["orgPath"] = orgPath_;
    j["resolution"] = rawValue(resolution_);
    j["width"] = width_;
    j["height"] = height_;
    j["fileSize"] = fileSize_;
    return j;
}

std::shared_ptr<SingleMovie> SingleMovie::decode(const nlohmann::json& j) {
    SingleMovie movie;
    movie.id_ = j.at("id").get<std::uint32_t>();
    movie.path_ = j.at("path").get<std::string>();
    movie.orgPath_ = j.at("orgPath").get<std::string>();
    movie.resolution_ = j.at("resolution").get<MovFileResolution>();
    movie.width_ = j.at("width").get<int>();
    movie.height_ = j.at("height").get<int>();
    movie.fileSize_ = j.at("fileSize").get<std::uint64_t>();
    return std::make_shared<SingleMovie>(std::move(movie));
}

void SingleMovie::setHlsPathMapper(PathMapper newMapper) {
    auto& m = mapper();
    std::lock_guard lock(m.mutex);
    m.mapper = std::move(newMapper);
}

std::string SingleMovie::hlsPathMapper(const std::string& path) {
    PathMapper current;
    {
        auto& m = mapper();
        std::lock_guard lock(m.mutex);
        current = m.mapper;
    }
    return current ? current(path) : path;
}

}  // namespace mnemix

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mnemix {

// The three renditions a recording folder holds. The enumeration order is
// the rank (high 0, half 1, small 2), so `<` and sorting put high first.
enum class MovFileResolution { high, half, small };

// "high", "half", "small".
const char* rawValue(MovFileResolution resolution);
// Exactly the three raw values; anything else gives none.
std::optional<MovFileResolution> movFileResolution(std::string_view rawValue);
// The rank used for ordering (high 0, half 1, small 2).
int rank(MovFileResolution resolution);

// Encoded as its raw string; decoding throws nlohmann's error for any other
// text.
void to_json(nlohmann::json& j, MovFileResolution resolution);
void from_json(const nlohmann::json& j, MovFileResolution& resolution);

// One movie file or HLS playlist that holds the frames of a timestamp file.
// Shared between results (std::shared_ptr); immutable after construction.
class SingleMovie {
public:
    // Parses the movie's name and finds its size. Two name forms:
    //   <folder>/movie-<res>-<W>x<H>.<ext>       (recording folder; mov or m3u8)
    //   <folder>/<start>-<n>-<span>-movie-<res>-<W>x<H>[-<suffix>].mov  (chunk)
    // A playlist's `path` is hlsPathMapper() applied to the file path.
    // The file's size is taken when it exists, else `fakeSize`.
    // Throws TextError with "unknown resolution <path>",
    // "MoviePath not a movie <path>" or
    // "!! <path> does not exist and we have no offline-size".
    explicit SingleMovie(const std::string& path, std::optional<std::uint64_t> fakeSize = std::nullopt);

    // Process-wide sequence number; the first movie made gets 1.
    std::uint32_t id() const { return id_; }
    // What the player opens: the file path, or the HLS address of a playlist.
    const std::string& path() const { return path_; }
    // The file path the movie was made from.
    const std::string& orgPath() const { return orgPath_; }
    MovFileResolution resolution() const { return resolution_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint64_t fileSize() const { return fileSize_; }

    // "SingleMovie(<path>) fileSize:<size>".
    std::string description() const;

    // Equal when the paths are; the hash is the path's.
    bool operator==(const SingleMovie& other) const { return path_ == other.path_; }
    // Lower rank first, then the smaller file.
    bool operator<(const SingleMovie& other) const;

    // The keyed record "id", "path", "orgPath", "resolution", "width",
    // "height", "fileSize". Decoding keeps the stored id and throws
    // nlohmann's error for a missing or mistyped key.
    nlohmann::ordered_json encode() const;
    static std::shared_ptr<SingleMovie> decode(const nlohmann::json& j);

    // Maps a playlist's file path to the address the player opens. The
    // identity until a frame reader's local HLS server installs its mapping.
    // Safe from any thread.
    using PathMapper = std::function<std::string(const std::string&)>;
    static void setHlsPathMapper(PathMapper mapper);
    static std::string hlsPathMapper(const std::string& path);

private:
    SingleMovie() = default;
    // Takes the name's fields and the next id; throws the name errors.
    void describe(const std::string& path, const std::string& resolution, const std::string& width,
                  const std::string& height);

    std::uint32_t id_ = 0;
    std::string path_;
    std::string orgPath_;
    MovFileResolution resolution_ = MovFileResolution::high;
    int width_ = 0;
    int height_ = 0;
    std::uint64_t fileSize_ = 0;
};

}  // namespace mnemix

template <>
struct std::hash<mnemix::SingleMovie> {
    std::size_t operator()(const mnemix::SingleMovie& movie) const noexcept {
        return std::hash<std::string>()(movie.path());
    }
};

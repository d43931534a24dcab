#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/Data.h"

namespace mnemix::hls {

// Why the HLS output of a converted folder cannot stand in for its movies:
// the first recording movie ("movie-<res>-*.mov") without a playlist of its
// name, or whose playlist yields another number of video frames than the
// movie holds; empty when every one matches. The segments are read through
// FFmpeg's HLS demuxer with the folder's bare "_segs_/enc.key", so this runs
// after the conversion and before the key is packed. Nothing is decoded;
// blocks the caller (a worker).
std::string hlsFramesMissing(const std::filesystem::path& folder);

// Why one stored segment cannot be played: it does not open with the
// folder's bare `key` and its `iv` (AES-128, 16 bytes each), or its video
// does not decode without errors; empty when it does. For a segment stored
// before digests were recorded, whose content nothing else vouches for.
std::string segmentUndecodable(const Data& segment, const Data& key, const Data& iv);

// The IV a playlist gives the AES-128 segment it lists as `segment` (its
// path as written there): its key line's, else its sequence number; none
// when it lists no such segment.
std::optional<Data> segmentIv(const std::string& playlist, const std::string& segment);

}  // namespace mnemix::hls

#pragma once

#include <filesystem>
#include <string>

namespace mnemix::hls {

// Why the HLS output of a converted folder cannot stand in for its movies:
// the first recording movie ("movie-<res>-*.mov") without a playlist of its
// name, or whose playlist yields another number of video frames than the
// movie holds; empty when every one matches. The segments are read through
// FFmpeg's HLS demuxer with the folder's bare "_segs_/enc.key", so this runs
// after the conversion and before the key is packed. Nothing is decoded;
// blocks the caller (a worker).
std::string hlsFramesMissing(const std::filesystem::path& folder);

}  // namespace mnemix::hls

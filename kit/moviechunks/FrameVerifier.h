#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "moviechunks/ChunkNames.h"

namespace mnemix {

// Checks one movie (a recording movie or a chunk) through two independent
// readers, our own QuickTime sample-table reader and FFmpeg's demuxer, and
// compares what they see; with a timestamp file also the frame count, and
// for a chunk the values its name encodes. Nothing is decoded. Synchronous
// on the caller's thread.
class FrameVerifier {
public:
    // Without `failOnFrameDurationIssues` duration changes fail. Throws
    // FrameSupportError for a missing or unreadable movie or timestamp file.
    FrameVerifier(std::filesystem::path movFileUrl, bool dumpFrameInfo,
                  std::optional<bool> failOnFrameDurationIssues = std::nullopt,
                  std::optional<std::filesystem::path> ptsFileUrl = std::nullopt,
                  FrameSupportProgress onProgress = {});

    // Throws FrameSupportError at the first failed check; FFmpeg errors pass
    // on as ChunkFFmpegError.
    void process();

private:
    struct SampleTablePass;
    SampleTablePass sampleTablePass();
    struct FFmpegPass;
    FFmpegPass ffmpegPass(const SampleTablePass& table);
    void timestampPass(const FFmpegPass& ffmpeg);
    void checkFrameCount(std::int64_t frames) const;
    void report(std::optional<int> percent, std::optional<std::filesystem::path> url, std::string text) const;

    std::optional<std::vector<std::int64_t>> timestampEntries_;
    bool dumpFrameInfo_;
    std::filesystem::path movFileUrl_;
    std::optional<std::filesystem::path> ptsFileUrl_;
    bool failOnFrameDurationIssues_;
    FrameSupportProgress onProgress_;
    FFmpegLogForwarding logForwarding_;
};

}  // namespace mnemix

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "moviechunks/ChunkNames.h"

namespace mnemix {

// The state of one chunking run and the per-packet work: the source demuxer,
// the open chunk's muxer, and what the chunk holds so far.
class ChunkContext {
public:
    ChunkContext(bool overwriteExistingFiles, int maxChunkSize, bool verifyInput, bool verifyOutput,
                 FrameSupportProgress onProgress, std::filesystem::path sourceMovFileUrl,
                 std::filesystem::path targetChunkFolderUrl);
    ~ChunkContext();
    ChunkContext(const ChunkContext&) = delete;
    ChunkContext& operator=(const ChunkContext&) = delete;

    void openSourceMovie();
    // The next packet, duration set to 10. Throws FrameSupportError eof at
    // the end of the movie.
    AVPacket* readPacket();
    void writePacket(std::int64_t timestamp, const FrameSupportProgress& onProgress);
    void startChunk();
    void finishChunk();
    // Removes the chunk movie this run wrote and did not complete; never a
    // file that was there before.
    void removeChunkMovie();

    bool hasOpenChunk() const { return static_cast<bool>(chunkAvFormatContext_); }

private:
    std::filesystem::path chunkMovieUrl() const;

    std::optional<ResolutionSpecifier> resolutionSpecifier_;
    bool overwriteExistingFiles_;
    int maxChunkSize_;
    bool verifyInput_;
    bool verifyOutput_;
    FrameSupportProgress onProgress_;
    std::filesystem::path sourceMovFileUrl_;
    std::filesystem::path targetChunkFolderUrl_;
    std::optional<int> width_;
    std::optional<int> height_;
    std::optional<std::int64_t> videoDelay_;
    std::string colorId_;
    std::int32_t iccProfileSize_ = -1;
    const std::uint8_t* iccProfile_ = nullptr;  // owned by the source demuxer
    InputContext sourceAvFormatContext_;
    const AVCodecParameters* codecParameters_ = nullptr;
    OutputContext chunkAvFormatContext_;
    std::optional<std::int64_t> lastDuration_;
    std::int64_t chunkSize_ = -1;
    std::int64_t chunkFrameCount_ = 0;
    std::int64_t chunkPtsOffset_ = 0;
    std::string chunkName_;
    std::vector<std::int64_t> chunkTimestamps_;
    Packet avPacket_;
    // The movie of this run that removeChunkMovie() may delete: the open
    // temporary movie, or the final movie when finishing failed after the move.
    std::optional<std::filesystem::path> unfinishedMovie_;
};

// Cuts one recording movie into chunk movies of about `maxChunkSize` MiB
// each, cut only at key frames, with a timestamp file per chunk taken from
// the recording's "frames.pts". Packets are copied, never decoded.
// Synchronous on the caller's thread.
class FrameChunker {
public:
    // Checks the inputs, reads "frames.pts" and opens the movie. Throws
    // FrameSupportError, FFmpeg errors and the verifier's errors.
    FrameChunker(std::filesystem::path sourceRecordingMovFileUrl, std::filesystem::path targetChunkFolderUrl,
                 bool overwriteExistingFiles, int maxChunkSize, bool verifyInput, bool verifyOutput,
                 FrameSupportProgress onProgress = {});
    ~FrameChunker();
    FrameChunker(const FrameChunker&) = delete;
    FrameChunker& operator=(const FrameChunker&) = delete;

    // Writes every chunk. Called once.
    void process();

private:
    FFmpegLogForwarding logForwarding_;
    // The values of "frames.pts", shortened when the movie ended early.
    std::vector<std::int64_t> timestampEntries_;
    std::unique_ptr<ChunkContext> chunkContext_;
    FrameSupportProgress onProgress_;
    std::filesystem::path sourceRecordingMovFileUrl_;
    std::filesystem::path ptsFileUrl_;
};

}  // namespace mnemix

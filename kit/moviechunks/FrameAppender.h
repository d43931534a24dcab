#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "moviechunks/ChunkNames.h"

namespace mnemix {

// What joining chunks into one movie shares between the appender and the
// unchunker: the open chunk's input, the colour of the first chunk and the
// current one, and the copy of one packet onto the joined timeline.
class ChunkJoinContext {
public:
    explicit ChunkJoinContext(FrameSupportProgress onProgress);
    virtual ~ChunkJoinContext();
    ChunkJoinContext(const ChunkJoinContext&) = delete;
    ChunkJoinContext& operator=(const ChunkJoinContext&) = delete;

protected:
    // Frames of the chunk before go onto the offset.
    void advanceChunk();
    // Opens the chunk movie, requires one stream and reads its colour; the
    // colour id keeps its value when the chunk carries none.
    void openChunkInput(const std::filesystem::path& movie);
    // A later chunk must carry the first chunk's colour; `firstProfileLabel`
    // names the first chunk's profile in the error ("profile size" or "ICC
    // profile size", as each caller words it).
    void requireFirstChunkColour(const std::filesystem::path& movie, const char* firstProfileLabel) const;
    // The chunk's timestamp file, which must hold `frameCount` values.
    void readChunkTimestamps(const std::filesystem::path& ptsFile, std::int64_t frameCount);
    // The next packet of the open chunk, checked against `expectedTimestamp`
    // and moved onto the joined timeline.
    AVPacket* readChunkPacket(std::int64_t expectedTimestamp, const std::filesystem::path& movie,
                              const char* durationNoticePrefix);
    // Copies the packet into the output.
    void writeChunkPacket(const std::filesystem::path& target);
    void createOutput(const std::filesystem::path& target);

    FrameSupportProgress onProgress_;
    InputContext chunkAvFormatContext_;
    OutputContext targetAvFormatContext_;
    std::optional<std::int64_t> videoDelay_;
    std::optional<std::int64_t> lastDuration_;
    CodecParameters firstChunkCodecParameters_;
    const AVCodecParameters* codecParameters_ = nullptr;  // owned by the chunk input
    std::string firstColorId_;
    std::string colorId_;
    std::int32_t firstIccProfileSize_ = 0;
    std::int32_t iccProfileSize_ = 0;
    const std::uint8_t* iccProfile_ = nullptr;  // owned by the chunk input
    Packet avPacket_;
    std::int64_t chunkIndex_ = -1;
    std::int64_t currentChunkFrame_ = 0;
    std::vector<std::int64_t> chunkTimestamps_;
    std::int64_t maxWrittenPacketPts_ = 0;
    std::int64_t chunkPtsOffset_ = 0;
};

// The per-chunk work of the appender: opens each chunk in turn and writes
// the joined movie under a temporary chunk name.
class AppendContext : public ChunkJoinContext {
public:
    AppendContext(std::filesystem::path targetFolderUrl, std::vector<std::filesystem::path> chunkMovFileUrls,
                  FrameSupportProgress onProgress);

    void prepare();
    void openNextChunk();
    AVPacket* readPacket(std::int64_t expectedTimestamp);
    void writePacket(std::int64_t timestamp);
    // Trailer, final name, timestamp file.
    void finish();
    // Deletes the movie, and its timestamp file only when that worked.
    void removeTargetFiles();

    const std::filesystem::path& targetMovFileUrl() const { return *targetMovFileUrl_; }
    const std::string& targetPtsFileName() const { return *targetPtsFileName_; }

private:
    std::vector<std::filesystem::path> chunkMovFileUrls_;
    std::filesystem::path targetFolderUrl_;
    std::optional<std::filesystem::path> targetMovFileUrl_;
    std::optional<std::string> targetPtsFileName_;
    std::int64_t frameCount_ = 0;
    std::vector<std::int64_t> timestamps_;
};

// Joins consecutive chunks (given by their timestamp files, each with its
// movie beside it) into one chunk in the output folder: one continuous
// timeline, the timestamps concatenated. Packets are copied, never decoded.
// Synchronous on the caller's thread.
class FrameAppender {
public:
    // Validates every input and opens the first chunk. Throws
    // FrameSupportError, FFmpeg errors and the verifier's errors.
    FrameAppender(std::filesystem::path outputFolderUrl, std::vector<std::filesystem::path> chunkPtsFileUrls,
                  bool verifyInput, bool verifyOutput, FrameSupportProgress onProgress = {});
    ~FrameAppender();
    FrameAppender(const FrameAppender&) = delete;
    FrameAppender& operator=(const FrameAppender&) = delete;

    // Writes the joined chunk and its timestamp file. Called once.
    void process();

private:
    FFmpegLogForwarding logForwarding_;
    std::filesystem::path outputFolderUrl_;
    std::vector<std::int64_t> allTimestampEntries_;
    std::unique_ptr<AppendContext> appendContext_;
    FrameSupportProgress onProgress_;
    bool verifyOutput_;
};

}  // namespace mnemix

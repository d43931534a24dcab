#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "moviechunks/ChunkNames.h"
#include "moviechunks/FrameAppender.h"

namespace mnemix {

// Rebuilds the recording movie of one rendition from its chunks, in time
// order. The movie is written under a hidden temporary name and gets its
// recording name only once its trailer is written; an unfinished one is
// removed when the context ends.
class UnchunkContext : public ChunkJoinContext {
public:
    UnchunkContext(ResolutionSpecifier resolutionSpecifier, bool overwriteExistingFiles, bool verifyInput,
                   bool verifyOutput, FrameSupportProgress onProgress,
                   std::filesystem::path sourceChunkFolderUrl, std::filesystem::path targetMovFolderUrl,
                   std::vector<std::filesystem::path> chunkPtsFileUrls,
                   std::vector<std::filesystem::path> chunkMovFileUrls, std::filesystem::path ptsFileUrl);
    ~UnchunkContext() override;

    void prepare();
    void openNextChunk();
    AVPacket* readPacket(std::int64_t expectedTimestamp);
    void writePacket();
    // Trailer, then the recording name; then verification when asked.
    void finish();
    // Deletes the movie being written.
    void removeTargetFile();

private:
    std::filesystem::path temporaryMovFileUrl() const;

    ResolutionSpecifier resolutionSpecifier_;
    bool overwriteExistingFiles_;
    bool verifyInput_;
    bool verifyOutput_;
    std::filesystem::path sourceChunkFolderUrl_;
    std::filesystem::path targetMovFolderUrl_;
    std::optional<std::filesystem::path> targetMovFileUrl_;
    std::vector<std::filesystem::path> chunkPtsFileUrls_;
    std::vector<std::filesystem::path> chunkMovFileUrls_;
    std::filesystem::path ptsFileUrl_;
    std::optional<ResolutionSpecifier> firstResolutionSpecifier_;
    bool outputWritten_ = false;  // created and not yet finished or removed
};

// Turns a folder of chunks back into the recording movies of a recording
// folder that already holds "frames.pts": one movie per rendition that has
// chunks, one packet per "frames.pts" entry. Packets are copied, never
// decoded. Synchronous on the caller's thread.
class FrameUnchunker {
public:
    // Checks the folders and chunk lists and opens every rendition's first
    // chunk and output. Throws FrameSupportError, FFmpeg errors and the
    // verifier's errors; nothing it created stays behind.
    FrameUnchunker(std::filesystem::path chunkFolderUrl, std::filesystem::path targetMovFolderUrl,
                   bool overwriteExistingFiles, bool verifyInput, bool verifyOutput,
                   FrameSupportProgress onProgress = {});
    ~FrameUnchunker();
    FrameUnchunker(const FrameUnchunker&) = delete;
    FrameUnchunker& operator=(const FrameUnchunker&) = delete;

    // Adds a context for `resolution` when the folder has chunks of it.
    void addUnchunkContextIfRequired(ResolutionSpecifier resolution,
                                     const std::filesystem::path& chunkFolderUrl,
                                     const std::filesystem::path& targetMovFolderUrl,
                                     const std::vector<std::filesystem::path>& chunkMovFileUrls,
                                     const std::vector<std::filesystem::path>& chunkPtsFileUrls,
                                     const std::filesystem::path& ptsFileUrl, bool overwriteExistingFiles,
                                     bool verifyInput, bool verifyOutput);

    // Copies every frame, finishes the movies and verifies them when asked.
    void process();

private:
    FFmpegLogForwarding logForwarding_;
    std::vector<std::int64_t> timestampEntries_;
    std::filesystem::path chunkFolderUrl_;
    std::vector<std::unique_ptr<UnchunkContext>> unchunkContexts_;
    FrameSupportProgress onProgress_;
    std::filesystem::path ptsFileUrl_;
};

}  // namespace mnemix

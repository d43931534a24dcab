#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "calls/transcription/PcmBuffer.h"
#include "common/DispatchQueue.h"

namespace mnemix {

class AacFile;

// Appends PCM buffers to one AAC file (".m4a"). The file is made on the
// first write from that buffer's rate and channel count, replacing any file
// there, and is finished when the writer goes. It is written as fragmented
// MP4, so a killed process leaves every fragment written so far readable.
// Writes run in order on the writer's own queue; errors are logged
// ("AudioWriter.write() ERROR: ...") and never thrown.
class AudioWriter {
public:
    explicit AudioWriter(std::filesystem::path fileURL);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Any thread; returns at once.
    void write(std::shared_ptr<const PcmBuffer> buffer);

private:
    void writeOnQueue(const PcmBuffer& buffer);

    const std::filesystem::path fileURL_;
    std::unique_ptr<AacFile> outputFile_;  // queue only
    DispatchQueue queue_{"AudioWriter"};
};

// The audio frames of an audio file's first audio stream, counted from its
// packets; none when the file cannot be opened as audio.
std::optional<std::int64_t> audioFileFrameCount(const std::filesystem::path& path);

}  // namespace mnemix

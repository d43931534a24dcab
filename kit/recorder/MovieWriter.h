#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/DispatchQueue.h"
#include "recorder/EncodedSample.h"
#include "recorder/Frame.h"
#include "recorder/FrameCompressor.h"

extern "C" {
struct AVFormatContext;
struct AVCodecContext;
struct AVBSFContext;
struct AVStream;
}

namespace mnemix {

class MovieWriterError : public std::runtime_error {
public:
    enum class Code { mediaFileAlreadyExists, closed };
    MovieWriterError(Code code, const std::string& text, std::string path = {})
        : std::runtime_error(text), code_(code), path_(std::move(path)) {}
    static MovieWriterError mediaFileAlreadyExists(const std::string& path) {
        return {Code::mediaFileAlreadyExists, "mediaFileAlreadyExists(" + path + ")", path};
    }
    static MovieWriterError closed() { return {Code::closed, "closed"}; }
    Code code() const { return code_; }
    // The file or folder that exists, for mediaFileAlreadyExists.
    const std::string& path() const { return path_; }

private:
    Code code_;
    std::string path_;
};

// A failure turning a compressed sample into muxer packets.
class CMSampleBufferAvPacket : public std::runtime_error {
public:
    static CMSampleBufferAvPacket invalidState(const std::string& message) {
        return CMSampleBufferAvPacket(message);
    }

private:
    explicit CMSampleBufferAvPacket(const std::string& message) : std::runtime_error(message) {}
};

// An FFmpeg call that failed while a movie was set up.
class FFmpegError : public std::runtime_error {
public:
    FFmpegError(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Writes the packets of one compressed sample: Annex B start codes in place
// of length prefixes, times rescaled from the sample's timescale to the
// stream's, through the extradata filter into the muxer. Sets the stream's
// extradata from the sample's parameter sets when it has none. Throws
// CMSampleBufferAvPacket::invalidState or FFmpegError.
void writePackets(const EncodedSample& sample, AVFormatContext* formatContext, AVCodecContext* codecContext,
                  AVBSFContext* filterContext, AVStream* stream);

// One rendition of a recording folder: a frame compressor and a fragmented
// MOV file ("movie-<name>-<W>x<H>.mov", track timescale 600, sample k at
// k x 10 lasting 10). Each flush cuts one fragment, so a reader sees every
// frame up to the last flush; close writes the trailer.
class MovieWriter : public FrameCompressorDelegate {
public:
    struct Config {
        int width = 0;
        int height = 0;
        std::string name;
        // "<name>-<width>x<height>"
        std::string label() const;
        std::string fileName() const { return "movie-" + label() + ".mov"; }
    };

    // Throws FrameCompressorError, MovieWriterError::mediaFileAlreadyExists
    // (after the ".compressorInfo" file is written) and FFmpegError.
    MovieWriter(const std::filesystem::path& url, const FrameConfig& frameConfig, const Config& config);
    ~MovieWriter() override;
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    void write(const std::optional<EncodedSample>& sampleBuffer) override;

    // Run by the writer group on asyncQueue(); the completion is always called.
    // Each ends with the fragment synced to disk; when a write fails the
    // movie is cut back to its last good fragment, writes nothing more and
    // keeps the error (writeError).
    void flush(const std::function<void()>& completion);
    void close(const std::function<void()>& completion);
    // The errno of the first write that failed; none while every write held.
    std::optional<int> writeError() const;

    void flushCompressor();
    void closeCompressor();
    void flushMuxer();
    // Writes out what the muxer holds and syncs it; false when a write
    // failed (now or before).
    bool finishFragment();

    DispatchQueue& asyncQueue() { return asyncQueue_; }
    FrameCompressor& frameCompressor() { return *frameCompressor_; }
    const std::filesystem::path& outputURL() const { return outputURL_; }
    const Config& writerConfig() const { return writerConfig_; }
    std::int64_t writtenPacketsCount() const;
    // Counted by the writer group on its own thread.
    std::atomic<std::int64_t> framesSentToCompressorCount{0};
    std::atomic<bool> closed{false};
    std::string description() const;

    // Equal and ordered by the rendition's pixel area.
    std::int64_t pixelArea() const { return std::int64_t{writerConfig_.width} * writerConfig_.height; }

private:
    struct Muxer;

    DispatchQueue asyncQueue_{"MovieWriterAsync"};
    DispatchQueue syncQueue_{"MovieWriterSync"};
    std::unique_ptr<FrameCompressor> frameCompressor_;
    std::filesystem::path outputURL_;
    Config writerConfig_;
    // The muxer is fed from the compressing thread and flushed from
    // asyncQueue_; a late flush after a group time-out can overlap a write.
    mutable std::mutex muxMutex_;
    std::unique_ptr<Muxer> muxer_;
    std::atomic<int> writeError_{0};
    std::int64_t writtenPacketsCount_ = 0;  // inside syncQueue_
    bool firstFlush_ = true;
};

}  // namespace mnemix

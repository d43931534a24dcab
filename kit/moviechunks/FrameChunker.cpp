#include "moviechunks/FrameChunker.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/Path.h"
#include "moviechunks/FrameVerifier.h"

namespace mnemix {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t bytesPerMegabyte = 1'048'576;

// Deletes a file, passing the file system's error on.
void removeFile(const fs::path& path) {
    fs::remove(path);
}

}  // namespace

// ---------------------------------------------------------------------------
// ChunkContext

ChunkContext::ChunkContext(bool overwriteExistingFiles, int maxChunkSize, bool verifyInput, bool verifyOutput,
                           FrameSupportProgress onProgress, fs::path sourceMovFileUrl,
                           fs::path targetChunkFolderUrl)
    : overwriteExistingFiles_(overwriteExistingFiles),
      maxChunkSize_(maxChunkSize),
      verifyInput_(verifyInput),
      verifyOutput_(verifyOutput),
      onProgress_(std::move(onProgress)),
      sourceMovFileUrl_(std::move(sourceMovFileUrl)),
      targetChunkFolderUrl_(std::move(targetChunkFolderUrl)),
      avPacket_(allocatePacket()) {}

ChunkContext::~ChunkContext() = default;

fs::path ChunkContext::chunkMovieUrl() const {
    return targetChunkFolderUrl_ / (chunkName_ + ".mov");
}

void ChunkContext::openSourceMovie() {
    resolutionSpecifier_ = parseRecordingName(sourceMovFileUrl_.string()).resolution;
    if (verifyInput_) {
        const fs::path framesPts = sourceMovFileUrl_.parent_path() / "frames.pts";
        if (!existsAt(framesPts))
            throw FrameSupportError::invalidRecording("path does not contain a 'frames.pts' file",
                                                      sourceMovFileUrl_.parent_path());
        FrameVerifier(sourceMovFileUrl_, true, false, framesPts, onProgress_).process();
    }
    if (onProgress_) onProgress_(std::nullopt, std::nullopt, "Chunking from: " + sourceMovFileUrl_.string());
    sourceAvFormatContext_ = openInputMovie(sourceMovFileUrl_);
    if (sourceAvFormatContext_->nb_streams != 1)
        throw FrameSupportError::invalidMov("does not have exactly one stream", sourceMovFileUrl_);
    const AVStream* stream = sourceAvFormatContext_->streams[0];
    codecParameters_ = stream->codecpar;
    width_ = codecParameters_->width;
    height_ = codecParameters_->height;
    videoDelay_ = codecParameters_->video_delay;
    const StreamColor color = streamColor(stream);
    iccProfile_ = color.iccProfile;
    iccProfileSize_ = color.iccProfileSize;
    colorId_ = color.colorId;
}

AVPacket* ChunkContext::readPacket() {
    AVPacket* packet = avPacket_.get();
    const int status = av_read_frame(sourceAvFormatContext_.get(), packet);
    if (status == AVERROR_EOF) throw FrameSupportError::eof("unexpected end of file", sourceMovFileUrl_);
    if (status < 0) {
        removeChunkMovie();
        throw FrameSupportError::invalidMov("unable to read packet: " + ffmpegErrorText(status),
                                            sourceMovFileUrl_);
    }
    if (!lastDuration_) lastDuration_ = packet->duration;
    if (*lastDuration_ != packet->duration && onProgress_)
        onProgress_(std::nullopt, std::nullopt,
                    fmt::format("Source frame duration difference detected {} -> {}", *lastDuration_,
                                packet->duration));
    lastDuration_ = packet->duration;
    packet->duration = chunkFrameDuration;
    return packet;
}

void ChunkContext::writePacket(std::int64_t timestamp, const FrameSupportProgress& onProgress) {
    AVPacket* packet = avPacket_.get();
    const std::int64_t limit = std::int64_t{maxChunkSize_} * bytesPerMegabyte;
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (chunkSize_ < 0 || (key && chunkSize_ > limit)) {
        if (chunkSize_ >= 0 && onProgress)
            onProgress(
                std::nullopt, std::nullopt,
                fmt::format(
                    "max size reached: {} bytes > {} bytes, starting new chunk for source mov file: {}",
                    chunkSize_, limit, sourceMovFileUrl_.string()));
        chunkPtsOffset_ = packet->pts;
        try {
            startChunk();
        } catch (...) {
            av_packet_unref(packet);
            removeChunkMovie();
            throw;
        }
    }
    chunkSize_ += packet->size;
    packet->pts -= chunkPtsOffset_;
    packet->dts -= chunkPtsOffset_;
    if (videoDelay_) packet->dts -= chunkFrameDuration * *videoDelay_;
    packet->flags &= ~AV_PKT_FLAG_DISPOSABLE;
    packet->stream_index = 0;
    packet->pos = -1;
    const int status = av_interleaved_write_frame(chunkAvFormatContext_.get(), packet);
    if (status < 0) {
        const fs::path movie = chunkMovieUrl();
        av_packet_unref(packet);
        removeChunkMovie();
        throw FrameSupportError::processingFailure("unable to write packet: " + ffmpegErrorText(status),
                                                   movie);
    }
    av_packet_unref(packet);
    chunkTimestamps_.push_back(timestamp);
    ++chunkFrameCount_;
}

void ChunkContext::startChunk() {
    if (chunkAvFormatContext_) finishChunk();
    chunkSize_ = 0;
    chunkFrameCount_ = 0;
    chunkTimestamps_.clear();
    chunkName_ = getChunkName(0, 0, 0, *resolutionSpecifier_, *width_, *height_, colorId_);
    const fs::path movie = chunkMovieUrl();
    if (existsAt(movie)) {
        if (!overwriteExistingFiles_)
            throw FrameSupportError::processingFailure("temproary chunk mov file already exists", movie);
        removeFile(movie);
    }
    // From here the file is this run's, also when the header fails.
    unfinishedMovie_ = movie;
    chunkAvFormatContext_ =
        createChunkOutput(movie, codecParameters_, iccProfile_, iccProfileSize_, colorId_);
    checkFFmpeg(av_write_frame(chunkAvFormatContext_.get(), nullptr), "av_write_frame");
}

void ChunkContext::finishChunk() {
    finishChunkOutput(chunkAvFormatContext_);
    const fs::path temporaryMovie = chunkMovieUrl();
    const std::int64_t first = chunkTimestamps_.front();
    const std::int64_t last = chunkTimestamps_.back();
    chunkName_ = getChunkName(first, chunkFrameCount_, last - first, *resolutionSpecifier_, *width_, *height_,
                              colorId_);
    const fs::path finalMovie = chunkMovieUrl();
    const fs::path finalPts = targetChunkFolderUrl_ / (chunkName_ + ".pts");
    const auto refuseExisting = [&](const fs::path& existing, const char* message) {
        if (overwriteExistingFiles_) {
            removeFile(existing);
            return;
        }
        // The existing file was there before; only our temporary goes.
        unfinishedMovie_.reset();
        removeFile(temporaryMovie);
        throw FrameSupportError::processingFailure(message, existing);
    };
    if (existsAt(finalMovie)) refuseExisting(finalMovie, "chunk mov file already exists");
    if (existsAt(finalPts)) refuseExisting(finalPts, "chunk PTS file already exists");
    fs::rename(temporaryMovie, finalMovie);
    unfinishedMovie_ = finalMovie;
    if (!writeTimestampFile(finalPts, chunkTimestamps_))
        throw FrameSupportError::processingFailure("unable to write chunk timestamps", finalPts);
    if (verifyOutput_) FrameVerifier(finalMovie, true, true, finalPts, onProgress_).process();
    unfinishedMovie_.reset();
}

void ChunkContext::removeChunkMovie() {
    // Closed first so nothing more is written to it.
    chunkAvFormatContext_.reset();
    if (!unfinishedMovie_) return;
    std::error_code ignored;
    fs::remove(*unfinishedMovie_, ignored);
    unfinishedMovie_.reset();
}

// ---------------------------------------------------------------------------
// FrameChunker

FrameChunker::FrameChunker(fs::path sourceRecordingMovFileUrl, fs::path targetChunkFolderUrl,
                           bool overwriteExistingFiles, int maxChunkSize, bool verifyInput, bool verifyOutput,
                           FrameSupportProgress onProgress)
    : logForwarding_(onProgress),
      onProgress_(std::move(onProgress)),
      sourceRecordingMovFileUrl_(std::move(sourceRecordingMovFileUrl)) {
    if (!existsAt(sourceRecordingMovFileUrl_))
        throw FrameSupportError::invalidArg("path does not exist", sourceRecordingMovFileUrl_);
    if (!isDirectory(targetChunkFolderUrl))
        throw FrameSupportError::invalidArg("path does not exist or is not a folder", targetChunkFolderUrl);
    ptsFileUrl_ = sourceRecordingMovFileUrl_.parent_path() / "frames.pts";
    if (!existsAt(ptsFileUrl_))
        throw FrameSupportError::invalidRecording("path does not contain a 'frames.pts' file",
                                                  sourceRecordingMovFileUrl_.parent_path());
    auto entries = readTimestampFile(ptsFileUrl_);
    if (!entries) throw FrameSupportError::invalidRecording("could not read", ptsFileUrl_);
    if (entries->empty()) throw FrameSupportError::invalidRecording("empty file", ptsFileUrl_);
    timestampEntries_ = std::move(*entries);
    if (maxChunkSize < 1 || maxChunkSize > 50)
        throw FrameSupportError::invalidArg("maxSize should be between 1 and 50 MB");
    chunkContext_ = std::make_unique<ChunkContext>(overwriteExistingFiles, maxChunkSize, verifyInput,
                                                   verifyOutput, onProgress_, sourceRecordingMovFileUrl_,
                                                   std::move(targetChunkFolderUrl));
    chunkContext_->openSourceMovie();
}

FrameChunker::~FrameChunker() = default;

void FrameChunker::process() {
    const auto n = static_cast<std::int64_t>(timestampEntries_.size());
    const std::int64_t step = progressStep(n, 5);
    std::int64_t maxPts = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t t = timestampEntries_[static_cast<std::size_t>(i)];
        AVPacket* packet = nullptr;
        try {
            packet = chunkContext_->readPacket();
        } catch (const FrameSupportError& error) {
            if (error.errorCase() != FrameSupportError::Case::eof) throw;
            if (i == 0)
                throw FrameSupportError::invalidMov("end of file with zero frames read ptsFileUrl",
                                                    sourceRecordingMovFileUrl_);
            if (onProgress_)
                onProgress_(std::nullopt, sourceRecordingMovFileUrl_,
                            "Unexpected end of file, truncating output");
            timestampEntries_.resize(static_cast<std::size_t>(i));
            break;
        }
        maxPts = std::max(maxPts, packet->pts);
        chunkContext_->writePacket(t, onProgress_);
        const std::int64_t done = i + 1;
        if (onProgress_ && done % step == 0)
            onProgress_(percentage(done, n), ptsFileUrl_,
                        fmt::format("{}/{} frames at timestamp: {} and PTS: {}", done, n, frameTimeText(t),
                                    chunkFrameDuration * i));
    }
    const std::int64_t expected =
        chunkFrameDuration * (static_cast<std::int64_t>(timestampEntries_.size()) - 1);
    if (maxPts < expected)
        throw FrameSupportError::invalidRecording(
            fmt::format("Max PTS from 'frames.pts' {} > max PTS from mov file {}", expected, maxPts),
            ptsFileUrl_);
    if (chunkContext_->hasOpenChunk()) {
        try {
            chunkContext_->finishChunk();
        } catch (...) {
            chunkContext_->removeChunkMovie();
            throw;
        }
    }
}

}  // namespace mnemix

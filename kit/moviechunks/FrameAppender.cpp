#include "moviechunks/FrameAppender.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/Log.h"
#include "common/Path.h"
#include "moviechunks/FrameVerifier.h"

namespace mnemix {

namespace fs = std::filesystem;

namespace {

fs::path replacedExtension(fs::path path, const char* extension) {
    return path.replace_extension(extension);
}

}  // namespace

// ---------------------------------------------------------------------------
// ChunkJoinContext

ChunkJoinContext::ChunkJoinContext(FrameSupportProgress onProgress)
    : onProgress_(std::move(onProgress)),
      firstChunkCodecParameters_(avcodec_parameters_alloc()),
      avPacket_(allocatePacket()) {
    if (!firstChunkCodecParameters_) throw ChunkFFmpegError(AVERROR(ENOMEM), "avcodec_parameters_alloc");
}

ChunkJoinContext::~ChunkJoinContext() = default;

void ChunkJoinContext::advanceChunk() {
    chunkPtsOffset_ += currentChunkFrame_ * chunkFrameDuration;
    currentChunkFrame_ = 0;
    maxWrittenPacketPts_ = 0;
}

void ChunkJoinContext::openChunkInput(const fs::path& movie) {
    // The previous chunk's stream data goes with its input: forget it first.
    codecParameters_ = nullptr;
    iccProfile_ = nullptr;
    iccProfileSize_ = 0;
    chunkAvFormatContext_.reset();
    chunkAvFormatContext_ = openInputMovie(movie);
    if (chunkAvFormatContext_->nb_streams != 1)
        throw FrameSupportError::invalidMov("does not have exactly one stream", movie);
    const AVStream* stream = chunkAvFormatContext_->streams[0];
    codecParameters_ = stream->codecpar;
    const StreamColor color = streamColor(stream);
    iccProfile_ = color.iccProfile;
    iccProfileSize_ = color.iccProfileSize;
    if (!color.colorId.empty()) colorId_ = color.colorId;
}

void ChunkJoinContext::requireFirstChunkColour(const fs::path& movie, const char* firstProfileLabel) const {
    if (colorId_ != firstColorId_)
        throw FrameSupportError::invalidChunk(
            fmt::format("color ID: {} != first chunk color ID: {}", colorId_, firstColorId_), movie);
    if (!colorId_.empty() && colorId_ != p3d65ColorId && iccProfileSize_ != firstIccProfileSize_)
        throw FrameSupportError::invalidChunk(
            fmt::format("ICC profile size: {} != first chunk {}: {}", iccProfileSize_, firstProfileLabel,
                        firstIccProfileSize_),
            movie);
}

void ChunkJoinContext::readChunkTimestamps(const fs::path& ptsFile, std::int64_t frameCount) {
    auto values = readTimestampFile(ptsFile);
    if (!values) throw FrameSupportError::invalidChunk("Could not read", ptsFile);
    if (values->empty()) throw FrameSupportError::invalidChunk("No timestamps", ptsFile);
    const auto count = static_cast<std::int64_t>(values->size());
    if (count != frameCount)
        throw FrameSupportError::invalidChunk(
            fmt::format("timestamps count: {} != frame count in filename: {}", count, frameCount), ptsFile);
    chunkTimestamps_ = std::move(*values);
}

AVPacket* ChunkJoinContext::readChunkPacket(std::int64_t expectedTimestamp, const fs::path& movie,
                                            const char* durationNoticePrefix) {
    AVPacket* packet = avPacket_.get();
    const int status = av_read_frame(chunkAvFormatContext_.get(), packet);
    if (status == AVERROR_EOF) throw FrameSupportError::eof("unexpected end of file", movie);
    if (status < 0)
        throw FrameSupportError::invalidMov("unable to read packet: " + ffmpegErrorText(status), movie);
    if (currentChunkFrame_ == 0 && !(packet->flags & AV_PKT_FLAG_KEY)) {
        av_packet_unref(packet);
        throw FrameSupportError::invalidChunk("packet 0 of chunk is not a keyframe", movie);
    }
    const std::int64_t chunkTimestamp = chunkTimestamps_[static_cast<std::size_t>(currentChunkFrame_)];
    if (chunkTimestamp != expectedTimestamp) {
        av_packet_unref(packet);
        throw FrameSupportError::invalidChunk(
            fmt::format("expected frame timestamp: {} != chunk frame timestamp: {}", expectedTimestamp,
                        chunkTimestamp),
            movie);
    }
    if (!lastDuration_) lastDuration_ = packet->duration;
    if (*lastDuration_ != packet->duration && onProgress_)
        onProgress_(std::nullopt, movie,
                    fmt::format("{}{} != {}", durationNoticePrefix, *lastDuration_, packet->duration));
    lastDuration_ = packet->duration;
    packet->duration = chunkFrameDuration;
    const std::int64_t delay = videoDelay_.value_or(0);
    packet->pts += chunkPtsOffset_;
    packet->dts = packet->dts + chunkPtsOffset_ - delay * chunkFrameDuration;
    packet->stream_index = 0;
    packet->pos = -1;
    printLine(fmt::format("pts: {} dts: {} videoDelay: {}, chunkPtsOffset: {}", packet->pts, packet->dts,
                          delay, chunkPtsOffset_));
    ++currentChunkFrame_;
    return packet;
}

void ChunkJoinContext::writeChunkPacket(const fs::path& target) {
    AVPacket* packet = avPacket_.get();
    maxWrittenPacketPts_ = std::max(maxWrittenPacketPts_, packet->pts);
    const int status = av_interleaved_write_frame(targetAvFormatContext_.get(), packet);
    av_packet_unref(packet);
    if (status < 0)
        throw FrameSupportError::processingFailure("unable to write packet: " + ffmpegErrorText(status),
                                                   target);
}

void ChunkJoinContext::createOutput(const fs::path& target) {
    targetAvFormatContext_ =
        createChunkOutput(target, codecParameters_, iccProfile_, iccProfileSize_, colorId_);
}

// ---------------------------------------------------------------------------
// AppendContext

AppendContext::AppendContext(fs::path targetFolderUrl, std::vector<fs::path> chunkMovFileUrls,
                             FrameSupportProgress onProgress)
    : ChunkJoinContext(std::move(onProgress)),
      chunkMovFileUrls_(std::move(chunkMovFileUrls)),
      targetFolderUrl_(std::move(targetFolderUrl)) {}

void AppendContext::prepare() {
    const ParsedChunkName first = parseChunkName(chunkMovFileUrls_.front().filename().string());
    colorId_ = first.colorId;
    const std::string temporary =
        getChunkName(0, 0, 0, first.resolution, first.width, first.height, first.colorId);
    targetPtsFileName_ = temporary + ".pts";
    targetMovFileUrl_ = targetFolderUrl_ / (temporary + ".mov");
    if (existsAt(*targetMovFileUrl_))
        throw FrameSupportError::processingFailure("mov file already exists", *targetMovFileUrl_);
    openNextChunk();
    if (onProgress_) onProgress_(std::nullopt, std::nullopt, "Appending to: " + targetMovFileUrl_->string());
}

void AppendContext::openNextChunk() {
    ++chunkIndex_;
    if (chunkIndex_ >= static_cast<std::int64_t>(chunkMovFileUrls_.size()))
        throw FrameSupportError::invalidChunk("no chunk left for the remaining timestamps", targetFolderUrl_);
    const fs::path& movie = chunkMovFileUrls_[static_cast<std::size_t>(chunkIndex_)];
    const fs::path ptsFile = replacedExtension(movie, ".pts");
    const ParsedChunkName parsed = parseChunkName(movie.filename().string());
    advanceChunk();
    openChunkInput(movie);
    if (chunkIndex_ == 0) {
        checkFFmpeg(avcodec_parameters_copy(firstChunkCodecParameters_.get(), codecParameters_),
                    "avcodec_parameters_copy");
        firstColorId_ = colorId_;
        firstIccProfileSize_ = iccProfileSize_;
        videoDelay_ = codecParameters_->video_delay;
    } else {
        requireFirstChunkColour(movie, "profile size");
    }
    if (parsed.width != firstChunkCodecParameters_->width)
        throw FrameSupportError::invalidChunk(fmt::format("parsed width: {} != first chunk width: {}",
                                                          parsed.width, firstChunkCodecParameters_->width),
                                              movie);
    if (parsed.height != firstChunkCodecParameters_->height)
        throw FrameSupportError::invalidChunk(fmt::format("parsed height: {} != first chunk height: {}",
                                                          parsed.height, firstChunkCodecParameters_->height),
                                              movie);
    readChunkTimestamps(ptsFile, parsed.frameCount);
}

AVPacket* AppendContext::readPacket(std::int64_t expectedTimestamp) {
    if (frameCount_ == 0) createOutput(*targetMovFileUrl_);
    try {
        if (currentChunkFrame_ >= static_cast<std::int64_t>(chunkTimestamps_.size())) openNextChunk();
        return readChunkPacket(expectedTimestamp, chunkMovFileUrls_[static_cast<std::size_t>(chunkIndex_)],
                               "source frame duration difference detected ");
    } catch (...) {
        removeTargetFiles();
        throw;
    }
}

void AppendContext::writePacket(std::int64_t timestamp) {
    try {
        writeChunkPacket(*targetMovFileUrl_);
    } catch (...) {
        removeTargetFiles();
        throw;
    }
    timestamps_.push_back(timestamp);
    ++frameCount_;
}

void AppendContext::finish() {
    try {
        finishChunkOutput(targetAvFormatContext_);
        const ParsedChunkName first = parseChunkName(chunkMovFileUrls_.front().filename().string());
        const std::string name =
            getChunkName(timestamps_.front(), frameCount_, timestamps_.back() - timestamps_.front(),
                         first.resolution, first.width, first.height, first.colorId);
        const fs::path finalMovie = targetFolderUrl_ / (name + ".mov");
        targetPtsFileName_ = name + ".pts";
        const fs::path finalPts = targetFolderUrl_ / *targetPtsFileName_;
        if (existsAt(finalPts)) {
            fs::remove(*targetMovFileUrl_);
            throw FrameSupportError::processingFailure("chunk PTS file already exists", finalPts);
        }
        if (existsAt(finalMovie)) {
            fs::remove(*targetMovFileUrl_);
            throw FrameSupportError::processingFailure("chunk mov file already exists", finalMovie);
        }
        fs::rename(*targetMovFileUrl_, finalMovie);
        // From here a failure removes the moved movie too, so no movie stays
        // without its timestamps.
        targetMovFileUrl_ = finalMovie;
        if (!writeTimestampFile(finalPts, timestamps_))
            throw FrameSupportError::processingFailure("unable to write chunk timestamps", finalPts);
    } catch (...) {
        removeTargetFiles();
        throw;
    }
}

void AppendContext::removeTargetFiles() {
    targetAvFormatContext_.reset();
    if (!targetMovFileUrl_) return;
    std::error_code error;
    if (!fs::remove(*targetMovFileUrl_, error) || error) return;
    if (targetPtsFileName_) fs::remove(targetFolderUrl_ / *targetPtsFileName_, error);
}

// ---------------------------------------------------------------------------
// FrameAppender

FrameAppender::FrameAppender(fs::path outputFolderUrl, std::vector<fs::path> chunkPtsFileUrls,
                             bool verifyInput, bool verifyOutput, FrameSupportProgress onProgress)
    : logForwarding_(onProgress),
      outputFolderUrl_(std::move(outputFolderUrl)),
      onProgress_(std::move(onProgress)),
      verifyOutput_(verifyOutput) {
    if (!isDirectory(outputFolderUrl_))
        throw FrameSupportError::invalidArg("path does not exist or is not a folder", outputFolderUrl_);
    if (chunkPtsFileUrls.empty())
        throw FrameSupportError::invalidArg("at least one chunk PTS file must be specified when appending");
    if (std::set<fs::path>(chunkPtsFileUrls.begin(), chunkPtsFileUrls.end()).size() !=
        chunkPtsFileUrls.size())
        throw FrameSupportError::invalidArg(
            "duplicate chunk PTS files specified, it is not possible to append a chunk to itself");

    std::vector<fs::path> movies;
    std::optional<ParsedChunkName> reference;
    for (const fs::path& ptsFile : chunkPtsFileUrls) {
        const fs::path movie = replacedExtension(ptsFile, ".mov");
        const ParsedChunkName parsed = parseChunkName(movie.filename().string());
        if (!reference) reference = parsed;
        if (parsed.resolution != reference->resolution)
            throw FrameSupportError::invalidChunk("resolution specifier differs between chunks", movie);
        if (parsed.width != reference->width)
            throw FrameSupportError::invalidChunk("width differs between chunks", movie);
        if (parsed.height != reference->height)
            throw FrameSupportError::invalidChunk("height differs between chunks", movie);
        if (parsed.colorId != reference->colorId)
            throw FrameSupportError::invalidChunk("color ID differs between chunks", movie);
        if (!existsAt(ptsFile)) throw FrameSupportError::invalidArg("path does not exist", ptsFile);
        if (!existsAt(movie)) throw FrameSupportError::invalidChunk("missing associated mov file", ptsFile);
        movies.push_back(movie);
    }
    if (verifyInput)
        for (std::size_t i = 0; i < movies.size(); ++i)
            FrameVerifier(movies[i], true, true, chunkPtsFileUrls[i], onProgress_).process();
    for (const fs::path& ptsFile : chunkPtsFileUrls) {
        const auto values = readTimestampFile(ptsFile);
        if (!values) throw FrameSupportError::invalidChunk("could not read", ptsFile);
        if (values->empty()) throw FrameSupportError::invalidChunk("empty file", ptsFile);
        if (!allTimestampEntries_.empty() && allTimestampEntries_.back() >= values->front())
            throw FrameSupportError::invalidArg(
                fmt::format("overlapping timestamp entry: {}", values->front()), ptsFile);
        allTimestampEntries_.insert(allTimestampEntries_.end(), values->begin(), values->end());
    }
    appendContext_ = std::make_unique<AppendContext>(outputFolderUrl_, std::move(movies), onProgress_);
    appendContext_->prepare();
}

FrameAppender::~FrameAppender() = default;

void FrameAppender::process() {
    const auto n = static_cast<std::int64_t>(allTimestampEntries_.size());
    const std::int64_t step = progressStep(n, 20);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t t = allTimestampEntries_[static_cast<std::size_t>(i)];
        appendContext_->readPacket(t);
        appendContext_->writePacket(t);
        if (onProgress_ && i % step == 0)
            onProgress_(percentage(i + 1, n), appendContext_->targetMovFileUrl(),
                        fmt::format("{}/{} frames at timestamp: {}", i + 1, n, frameTimeText(t)));
    }
    appendContext_->finish();
    if (verifyOutput_)
        FrameVerifier(appendContext_->targetMovFileUrl(), true, true,
                      outputFolderUrl_ / appendContext_->targetPtsFileName(), onProgress_)
            .process();
}

}  // namespace mnemix

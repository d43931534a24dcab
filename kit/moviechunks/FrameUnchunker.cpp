#include "moviechunks/FrameUnchunker.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/Path.h"
#include "moviechunks/FrameVerifier.h"

namespace mnemix {

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string withoutExtension(fs::path path) {
    return path.replace_extension().string();
}

// Readers list "movie*.mov": a hidden name keeps an unfinished movie out of
// their sight. The ".mov" ending picks the muxer.
constexpr char temporaryPrefix[] = ".unchunking-";

}  // namespace

// ---------------------------------------------------------------------------
// UnchunkContext

UnchunkContext::UnchunkContext(ResolutionSpecifier resolutionSpecifier, bool overwriteExistingFiles,
                               bool verifyInput, bool verifyOutput, FrameSupportProgress onProgress,
                               fs::path sourceChunkFolderUrl, fs::path targetMovFolderUrl,
                               std::vector<fs::path> chunkPtsFileUrls, std::vector<fs::path> chunkMovFileUrls,
                               fs::path ptsFileUrl)
    : ChunkJoinContext(std::move(onProgress)),
      resolutionSpecifier_(resolutionSpecifier),
      overwriteExistingFiles_(overwriteExistingFiles),
      verifyInput_(verifyInput),
      verifyOutput_(verifyOutput),
      sourceChunkFolderUrl_(std::move(sourceChunkFolderUrl)),
      targetMovFolderUrl_(std::move(targetMovFolderUrl)),
      chunkPtsFileUrls_(std::move(chunkPtsFileUrls)),
      chunkMovFileUrls_(std::move(chunkMovFileUrls)),
      ptsFileUrl_(std::move(ptsFileUrl)) {}

UnchunkContext::~UnchunkContext() {
    removeTargetFile();
}

fs::path UnchunkContext::temporaryMovFileUrl() const {
    return targetMovFolderUrl_ / (temporaryPrefix + targetMovFileUrl_->filename().string());
}

void UnchunkContext::prepare() {
    openNextChunk();
    if (existsAt(*targetMovFileUrl_) && !overwriteExistingFiles_)
        throw FrameSupportError::processingFailure("recording already exists", *targetMovFileUrl_);
    // An existing recording is replaced only by a finished one, at the end.
    if (onProgress_) onProgress_(std::nullopt, std::nullopt, "Unchunking to: " + targetMovFileUrl_->string());
    const fs::path temporary = temporaryMovFileUrl();
    // A leftover of an interrupted run has our temporary name: it is ours.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    outputWritten_ = true;
    createOutput(temporary);
}

void UnchunkContext::openNextChunk() {
    ++chunkIndex_;
    if (chunkIndex_ >= static_cast<std::int64_t>(chunkMovFileUrls_.size()))
        throw FrameSupportError::invalidChunk(
            fmt::format("'{}' chunks end before the last entry of 'frames.pts'",
                        rawValue(resolutionSpecifier_)),
            sourceChunkFolderUrl_);
    const fs::path& movie = chunkMovFileUrls_[static_cast<std::size_t>(chunkIndex_)];
    const fs::path& ptsFile = chunkPtsFileUrls_[static_cast<std::size_t>(chunkIndex_)];
    if (withoutExtension(movie) != withoutExtension(ptsFile))
        throw FrameSupportError::invalidChunk(movie.string() + " differs in naming to associated PTS file",
                                              ptsFile);
    if (verifyInput_) FrameVerifier(movie, true, true, ptsFile, onProgress_).process();
    const ParsedChunkName parsed = parseChunkName(movie.filename().string());
    if (chunkIndex_ == 0)
        targetMovFileUrl_ =
            targetMovFolderUrl_ / recordingMovieName(parsed.resolution, parsed.width, parsed.height);
    else
        advanceChunk();
    openChunkInput(movie);
    if (chunkIndex_ > 0) {
        if (codecParameters_->codec_id != firstChunkCodecParameters_->codec_id)
            throw FrameSupportError::invalidChunk(
                fmt::format("codecId: {} != first chunk codecId: {}",
                            avcodec_get_name(codecParameters_->codec_id),
                            avcodec_get_name(firstChunkCodecParameters_->codec_id)),
                movie);
        if (codecParameters_->width != firstChunkCodecParameters_->width)
            throw FrameSupportError::invalidChunk(
                fmt::format("width: {} != first chunk width: {}", codecParameters_->width,
                            firstChunkCodecParameters_->width),
                movie);
        if (codecParameters_->height != firstChunkCodecParameters_->height)
            throw FrameSupportError::invalidChunk(
                fmt::format("height: {} != first chunk height: {}", codecParameters_->height,
                            firstChunkCodecParameters_->height),
                movie);
        requireFirstChunkColour(movie, "ICC profile size");
    } else {
        checkFFmpeg(avcodec_parameters_copy(firstChunkCodecParameters_.get(), codecParameters_),
                    "avcodec_parameters_copy");
        firstIccProfileSize_ = iccProfileSize_;
        firstColorId_ = colorId_;
        firstResolutionSpecifier_ = parsed.resolution;
        if (parsed.resolution != resolutionSpecifier_)
            throw FrameSupportError::invalidChunk(
                fmt::format("parsed resolution specifier: {} != provided resolution "
                            "specifier: {}",
                            rawValue(parsed.resolution), rawValue(resolutionSpecifier_)),
                movie);
        videoDelay_ = codecParameters_->video_delay;
    }
    if (parsed.width != firstChunkCodecParameters_->width)
        throw FrameSupportError::invalidChunk(fmt::format("parsed width: {} != first chunk width: {}",
                                                          parsed.width, firstChunkCodecParameters_->width),
                                              movie);
    if (parsed.height != firstChunkCodecParameters_->height)
        throw FrameSupportError::invalidChunk(fmt::format("parsed height: {} != first chunk height: {}",
                                                          parsed.height, firstChunkCodecParameters_->height),
                                              movie);
    if (parsed.colorId != firstColorId_)
        throw FrameSupportError::invalidChunk(
            fmt::format("parsed color ID: {} != first chunk color ID: {}", parsed.colorId, firstColorId_),
            movie);
    if (parsed.resolution != *firstResolutionSpecifier_)
        throw FrameSupportError::invalidChunk(
            fmt::format("parsed resolution specifier: {} != first chunk resolution specifier: {}",
                        rawValue(parsed.resolution), rawValue(*firstResolutionSpecifier_)),
            movie);
    readChunkTimestamps(ptsFile, parsed.frameCount);
}

AVPacket* UnchunkContext::readPacket(std::int64_t expectedTimestamp) {
    try {
        if (currentChunkFrame_ >= static_cast<std::int64_t>(chunkTimestamps_.size())) openNextChunk();
        return readChunkPacket(expectedTimestamp, chunkMovFileUrls_[static_cast<std::size_t>(chunkIndex_)],
                               "Source frame duration difference detected ");
    } catch (...) {
        removeTargetFile();
        throw;
    }
}

void UnchunkContext::writePacket() {
    try {
        writeChunkPacket(*targetMovFileUrl_);
    } catch (...) {
        removeTargetFile();
        throw;
    }
}

void UnchunkContext::finish() {
    if (targetAvFormatContext_) {
        try {
            finishChunkOutput(targetAvFormatContext_);
            fs::rename(temporaryMovFileUrl(), *targetMovFileUrl_);
        } catch (...) {
            removeTargetFile();
            throw;
        }
        outputWritten_ = false;
    }
    if (verifyOutput_) FrameVerifier(*targetMovFileUrl_, true, true, ptsFileUrl_, onProgress_).process();
}

void UnchunkContext::removeTargetFile() {
    targetAvFormatContext_.reset();
    if (!outputWritten_ || !targetMovFileUrl_) return;
    outputWritten_ = false;
    std::error_code ignored;
    fs::remove(temporaryMovFileUrl(), ignored);
}

// ---------------------------------------------------------------------------
// FrameUnchunker

FrameUnchunker::FrameUnchunker(fs::path chunkFolderUrl, fs::path targetMovFolderUrl,
                               bool overwriteExistingFiles, bool verifyInput, bool verifyOutput,
                               FrameSupportProgress onProgress)
    : logForwarding_(onProgress),
      chunkFolderUrl_(std::move(chunkFolderUrl)),
      onProgress_(std::move(onProgress)) {
    if (!isDirectory(chunkFolderUrl_))
        throw FrameSupportError::invalidArg("path does not exist or is not a folder", chunkFolderUrl_);
    if (!isDirectory(targetMovFolderUrl))
        throw FrameSupportError::invalidArg("path does not exist or is not a folder", targetMovFolderUrl);
    ptsFileUrl_ = targetMovFolderUrl / "frames.pts";
    if (!existsAt(ptsFileUrl_))
        throw FrameSupportError::invalidRecording("path does not contain a 'frames.pts' file",
                                                  targetMovFolderUrl);
    auto entries = readTimestampFile(ptsFileUrl_);
    if (!entries) throw FrameSupportError::invalidRecording("could not read", ptsFileUrl_);
    if (entries->empty()) throw FrameSupportError::invalidRecording("empty file", ptsFileUrl_);
    timestampEntries_ = std::move(*entries);

    std::vector<fs::path> movies, ptsFiles;
    for (const auto& entry : fs::directory_iterator(chunkFolderUrl_)) {
        const std::string name = entry.path().filename().string();
        if (endsWith(name, ".mov") && !startsWith(name, "movie-")) movies.push_back(entry.path());
        if (endsWith(name, ".pts") && !endsWith(name, ".mov.pts") && !startsWith(name, "frames"))
            ptsFiles.push_back(entry.path());
    }
    for (const auto resolution : allResolutionSpecifiers)
        addUnchunkContextIfRequired(resolution, chunkFolderUrl_, targetMovFolderUrl, movies, ptsFiles,
                                    ptsFileUrl_, overwriteExistingFiles, verifyInput, verifyOutput);
    for (auto& context : unchunkContexts_) context->prepare();
}

FrameUnchunker::~FrameUnchunker() = default;

void FrameUnchunker::addUnchunkContextIfRequired(
    ResolutionSpecifier resolution, const fs::path& chunkFolderUrl, const fs::path& targetMovFolderUrl,
    const std::vector<fs::path>& chunkMovFileUrls, const std::vector<fs::path>& chunkPtsFileUrls,
    const fs::path& ptsFileUrl, bool overwriteExistingFiles, bool verifyInput, bool verifyOutput) {
    const std::string r = rawValue(resolution);
    const auto named = [&](const std::vector<fs::path>& all) {
        std::vector<fs::path> out;
        for (const auto& path : all)
            if (path.filename().string().find(r) != std::string::npos) out.push_back(path);
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<fs::path> ptsFiles = named(chunkPtsFileUrls);
    std::vector<fs::path> movies = named(chunkMovFileUrls);
    if (ptsFiles.empty() && movies.empty()) return;
    if (ptsFiles.empty())
        throw FrameSupportError::invalidChunk(
            "'" + r + "' chunk files exist but there are no associated PTS files", chunkFolderUrl);
    if (ptsFiles.size() != movies.size())
        throw FrameSupportError::invalidChunk(
            "'" + r + "' chunk PTS file count differs to '" + r + "' chunk mov file count", chunkFolderUrl);
    unchunkContexts_.push_back(std::make_unique<UnchunkContext>(
        resolution, overwriteExistingFiles, verifyInput, verifyOutput, onProgress_, chunkFolderUrl,
        targetMovFolderUrl, std::move(ptsFiles), std::move(movies), ptsFileUrl));
}

void FrameUnchunker::process() {
    const auto n = static_cast<std::int64_t>(timestampEntries_.size());
    const std::int64_t step = progressStep(n, 20);
    std::int64_t maxPts = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t t = timestampEntries_[static_cast<std::size_t>(i)];
        for (auto& context : unchunkContexts_) {
            const AVPacket* packet = context->readPacket(t);
            maxPts = std::max(maxPts, packet->pts);
            context->writePacket();
        }
        if (onProgress_ && i % step == 0)
            onProgress_(percentage(i + 1, n), ptsFileUrl_,
                        fmt::format("{}/{} frames at timestamp: {}", i + 1, n, frameTimeText(t)));
    }
    const std::int64_t expected = (n - 1) * chunkFrameDuration;
    if (maxPts != expected)
        throw FrameSupportError::invalidChunk(
            fmt::format("max PTS from 'frames.pts' {} != max PTS from mov file {}", expected, maxPts),
            chunkFolderUrl_);
    for (auto& context : unchunkContexts_) context->finish();
}

}  // namespace mnemix

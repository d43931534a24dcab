#include "recorder/MovieWriter.h"

#include "recorder/CodecShared.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/Log.h"

namespace mnemix {

namespace {

constexpr AVRational streamTimeBase{1, 600};

std::string avError(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

void check(int status, const char* what) {
    if (status < 0) throw FFmpegError(status, fmt::format("{} failed: {}", what, avError(status)));
}

// Sets the codec parameters' extradata to the parameter sets, each after
// 00 00 00 01.
void setExtradata(AVCodecParameters* par, const std::vector<std::vector<std::uint8_t>>& sets) {
    std::size_t size = 0;
    for (const auto& set : sets) size += set.size() + 4;
    if (size == 0) return;
    auto* data = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!data) throw FFmpegError(AVERROR(ENOMEM), "extradata");
    std::size_t offset = 0;
    for (const auto& set : sets) {
        if (offset + 4 + set.size() > size)
            throw CMSampleBufferAvPacket::invalidState("Output buffer too small for param sets!");
        const std::uint8_t startCode[4] = {0, 0, 0, 1};
        std::memcpy(data + offset, startCode, 4);
        std::memcpy(data + offset + 4, set.data(), set.size());
        offset += 4 + set.size();
    }
    av_freep(&par->extradata);
    par->extradata = data;
    par->extradata_size = static_cast<int>(size);
}

bool frameDebug() {
    const char* v = std::getenv("FRAME_DEBUG");
    return v && std::strcmp(v, "true") == 0;
}

}  // namespace

// The muxer writes through our own I/O on a descriptor of ours, so a failed
// write is seen with its errno, a fragment can be synced before the frames
// in it are listed, and a fragment cut short can be taken off again.
struct MovieWriter::Muxer {
    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    AVBSFContext* filterContext = nullptr;
    AVStream* stream = nullptr;  // owned by the format context
    AVIOContext* io = nullptr;
    int file = -1;
    std::int64_t position = 0;     // where the next write goes
    std::int64_t end = 0;          // bytes in the file
    std::int64_t durableSize = 0;  // bytes written and synced by the last good flush
    int error = 0;                 // errno of the first failed write

    ~Muxer() {
        av_bsf_free(&filterContext);
        avcodec_free_context(&codecContext);
        if (formatContext) {
            formatContext->pb = nullptr;
            avformat_free_context(formatContext);
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (file >= 0) ::close(file);
    }

    static int writeBytes(void* opaque, std::uint8_t* data, int size) {
        auto* self = static_cast<Muxer*>(opaque);
        if (self->error) return AVERROR(self->error);
        std::int64_t at = self->position;
        for (int done = 0; done < size;) {
            const ssize_t n = ::pwrite(self->file, data + done, static_cast<std::size_t>(size - done), at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                self->error = n < 0 ? errno : ENOSPC;
                return AVERROR(self->error);
            }
            done += static_cast<int>(n);
            at += n;
        }
        self->position = at;
        self->end = std::max(self->end, at);
        return size;
    }

    static std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<Muxer*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return self->end;
            case SEEK_SET:
                self->position = offset;
                return offset;
            case SEEK_CUR:
                self->position += offset;
                return self->position;
            case SEEK_END:
                self->position = self->end + offset;
                return self->position;
        }
        return AVERROR(EINVAL);
    }

    // After the muxer has written a fragment: true when every byte of it is
    // on disk. On a failure the file goes back to the last good fragment.
    bool makeDurable() {
        if (!error && ::fdatasync(file) != 0 && errno != EINVAL && errno != EROFS) error = errno;
        if (error) {
            if (::ftruncate(file, durableSize) == 0) end = durableSize;
            return false;
        }
        durableSize = end;
        return true;
    }
};

std::string MovieWriter::Config::label() const {
    return fmt::format("{}-{}x{}", name, width, height);
}

void writePackets(const EncodedSample& sample, AVFormatContext* formatContext, AVCodecContext* codecContext,
                  AVBSFContext* filterContext, AVStream* stream) {
    const std::int64_t pts = sample.pts;
    if (sample.mediaType != EncodedSample::mediaTypeVideo)
        throw CMSampleBufferAvPacket::invalidState("Only MediaType of video is supported");
    if (sample.mediaSubType != EncodedSample::subTypeHEVC &&
        sample.mediaSubType != EncodedSample::subTypeH264)
        throw CMSampleBufferAvPacket::invalidState("Only MediaSubType of hevc or h264 is supported");

    if (frameDebug()) {
        const std::string head = fmt::format("stream={}x{} pts={} samples=1", stream->codecpar->width,
                                             stream->codecpar->height, pts);
        qCDebug(OSLog::lifecycle, "[CMSampleBuffer] %s", head.c_str());
        qCDebug(OSLog::lifecycle, "[CMSampleBuffer] %s",
                (head + " sample[0] " + (sample.keyFrame ? " IFrame" : "")).c_str());
    }

    if (stream->codecpar->extradata_size == 0) setExtradata(stream->codecpar, sample.parameterSets);

    // Size the packet from a first pass over the NAL units, fill it in a second.
    const std::vector<std::uint8_t>& src = sample.data;
    const int prefix = sample.nalUnitHeaderLength;
    std::size_t packetSize = src.size();
    if (prefix > 0) {
        std::size_t count = 0;
        for (std::size_t offset = 0; offset + prefix <= src.size();) {
            std::size_t length = 0;
            for (int i = 0; i < prefix; ++i) length = (length << 8) | src[offset + i];
            offset += prefix + length;
            ++count;
        }
        packetSize = src.size() + count * (4 - prefix);
    }
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet) throw FFmpegError(AVERROR(ENOMEM), "av_packet_alloc");
    check(av_new_packet(packet.get(), static_cast<int>(packetSize)), "av_new_packet");
    if (prefix == 0) {
        std::memcpy(packet->data, src.data(), src.size());
    } else {
        std::size_t in = 0;
        std::size_t out = 0;
        while (in < src.size()) {
            if (in + prefix > src.size())
                throw CMSampleBufferAvPacket::invalidState("Source buffer too small to read from!");
            std::size_t length = 0;
            for (int i = 0; i < prefix; ++i) length = (length << 8) | src[in + i];
            in += prefix;
            if (length > src.size() - in)
                throw CMSampleBufferAvPacket::invalidState("Source buffer too small to read from!");
            if (out + 4 + length > packetSize)
                throw CMSampleBufferAvPacket::invalidState("Dest buffer too small to write to!");
            const std::uint8_t startCode[4] = {0, 0, 0, 1};
            std::memcpy(packet->data + out, startCode, 4);
            std::memcpy(packet->data + out + 4, src.data() + in, length);
            in += length;
            out += 4 + length;
        }
    }
    packet->stream_index = stream->index;
    packet->pos = -1;
    packet->duration = 1;
    packet->pts = pts;
    packet->dts = pts;
    const AVRational sampleTimeBase{1, sample.timescale > 0 ? sample.timescale : codecContext->time_base.den};
    av_packet_rescale_ts(packet.get(), sampleTimeBase, stream->time_base);
    if (sample.keyFrame) packet->flags |= AV_PKT_FLAG_KEY;

    check(av_bsf_send_packet(filterContext, packet.get()), "av_bsf_send_packet");
    for (;;) {
        int status = av_bsf_receive_packet(filterContext, packet.get());
        if (status == 0) {
            packet->stream_index = stream->index;
            status = av_write_frame(formatContext, packet.get());
            av_packet_unref(packet.get());
            if (status >= 0) continue;
        }
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        throw CMSampleBufferAvPacket::invalidState("Unexpected error writing avpacket!");
    }
}

MovieWriter::MovieWriter(const std::filesystem::path& url, const FrameConfig& frameConfig,
                         const Config& config)
    : outputURL_(url), writerConfig_(config) {
    frameCompressor_ = std::make_unique<FrameCompressor>(
        config.width, config.height, frameConfig.colorSpaceName, EncoderSettings::forRendition(config.name));

    if (!FrameCompressor::setting("disableCompressorInfo")) {
        std::ofstream info(url.string() + ".compressorInfo", std::ios::binary | std::ios::trunc);
        info << frameCompressor_->compressorInfo();
    }

    av_log_set_level(AV_LOG_INFO);

    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(url, ec)))
        throw MovieWriterError::mediaFileAlreadyExists(url.string());

    const bool p3 = FrameCompressor::setting("ENABLE_DISPLAY_P3");
    const bool hevc = frameCompressor_->codec() == EncodedSample::subTypeHEVC;
    auto muxer = std::make_unique<Muxer>();
    check(avformat_alloc_output_context2(&muxer->formatContext, nullptr, nullptr, url.c_str()),
          "avformat_alloc_output_context2");

    muxer->codecContext = avcodec_alloc_context3(nullptr);
    if (!muxer->codecContext) throw FFmpegError(AVERROR(ENOMEM), "avcodec_alloc_context3");
    AVCodecContext* cc = muxer->codecContext;
    cc->codec_type = AVMEDIA_TYPE_VIDEO;
    cc->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    cc->width = config.width;
    cc->height = config.height;
    cc->framerate = AVRational{60, 1};
    cc->time_base = codecTimeBase;
    cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (hevc) cc->codec_tag = MKTAG('h', 'v', 'c', '1');

    muxer->stream = avformat_new_stream(muxer->formatContext, nullptr);
    if (!muxer->stream) throw FFmpegError(AVERROR(ENOMEM), "avformat_new_stream");
    AVStream* st = muxer->stream;
    check(avcodec_parameters_from_context(st->codecpar, cc), "avcodec_parameters_from_context");
    st->time_base = streamTimeBase;
    // The session's parameter sets are known once it is open; with them in
    // place before the header the movie never depends on the first sample.
    setExtradata(st->codecpar, frameCompressor_->parameterSets());

    // X11 gives sRGB pixels and no ICC profile, so the colour box names the
    // primaries and transfer (and the BT.709 matrix the converter uses).
    st->codecpar->color_primaries = p3 ? AVCOL_PRI_SMPTE432 : AVCOL_PRI_BT709;
    st->codecpar->color_trc = AVCOL_TRC_IEC61966_2_1;
    st->codecpar->color_space = AVCOL_SPC_BT709;
    st->codecpar->color_range = AVCOL_RANGE_MPEG;

    av_dump_format(muxer->formatContext, 0, url.c_str(), 1);

    const AVBitStreamFilter* filter = av_bsf_get_by_name("extract_extradata");
    if (!filter) throw FFmpegError(AVERROR_BSF_NOT_FOUND, "extract_extradata");
    check(av_bsf_alloc(filter, &muxer->filterContext), "av_bsf_alloc");
    check(avcodec_parameters_copy(muxer->filterContext->par_in, st->codecpar), "avcodec_parameters_copy");
    muxer->filterContext->time_base_in = st->time_base;
    check(av_bsf_init(muxer->filterContext), "av_bsf_init");
    check(avcodec_parameters_copy(st->codecpar, muxer->filterContext->par_out), "avcodec_parameters_copy");
    st->time_base = muxer->filterContext->time_base_out;

    muxer->file = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (muxer->file < 0) {
        if (errno == EEXIST) throw MovieWriterError::mediaFileAlreadyExists(url.string());
        throw FFmpegError(AVERROR(errno),
                          fmt::format("open {} failed: {}", url.string(), std::strerror(errno)));
    }
    constexpr int ioBufferSize = 64 * 1024;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    if (!ioBuffer) throw FFmpegError(AVERROR(ENOMEM), "av_malloc");
    muxer->io = avio_alloc_context(ioBuffer, ioBufferSize, 1, muxer.get(), nullptr, &Muxer::writeBytes,
                                   &Muxer::seekTo);
    if (!muxer->io) {
        av_free(ioBuffer);
        throw FFmpegError(AVERROR(ENOMEM), "avio_alloc_context");
    }
    muxer->formatContext->pb = muxer->io;
    muxer->formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "use_editlist", "0", 0);
    // frag_custom: a fragment only when asked (flush); the delayed empty moov
    // is written at the first flush. The track timescale stays at 600.
    av_dict_set(&options, "movflags",
                p3 ? "write_colr+frag_custom+empty_moov+delay_moov+negative_cts_offsets"
                   : "write_colr+prefer_icc+frag_custom+empty_moov+delay_moov+negative_cts_offsets",
                0);
    av_dict_set(&options, "video_track_timescale", "600", 0);
    // Without it the I/O buffer holds back what a flush cut.
    av_dict_set(&options, "flush_packets", "1", 0);
    const int status = avformat_write_header(muxer->formatContext, &options);
    av_dict_free(&options);
    check(status, "avformat_write_header");

    muxer_ = std::move(muxer);
    frameCompressor_->setDelegate(this);
}

MovieWriter::~MovieWriter() {
    // Late work of a timed-out flush or close still uses the muxer.
    asyncQueue_.sync([] {});
    if (frameCompressor_) frameCompressor_->setDelegate(nullptr);
    qCInfo(OSLog::lifecycle, "[MovieWriter] deinit %s", description().c_str());
}

std::int64_t MovieWriter::writtenPacketsCount() const {
    std::int64_t count = 0;
    const_cast<DispatchQueue&>(syncQueue_).sync([&] { count = writtenPacketsCount_; });
    return count;
}

std::string MovieWriter::description() const {
    std::string text;
    const_cast<DispatchQueue&>(syncQueue_).sync([&] {
        text = fmt::format("[MovieWriter] {} framesSentToCompressorCount: {}, writtenPacketsCount: {}",
                           outputURL_.string(), framesSentToCompressorCount.load(), writtenPacketsCount_);
    });
    return text;
}

void MovieWriter::write(const std::optional<EncodedSample>& sampleBuffer) {
    if (!sampleBuffer) {
        qCCritical(OSLog::recorder, "[MovieWriter] failed to compress frame: sampleBuffer == nil, ignoring");
        return;
    }
    try {
        std::lock_guard lock(muxMutex_);
        if (!muxer_ || writeError_) return;
        writePackets(*sampleBuffer, muxer_->formatContext, muxer_->codecContext, muxer_->filterContext,
                     muxer_->stream);
    } catch (const CMSampleBufferAvPacket& error) {
        qCCritical(OSLog::recorder, "[MovieWriter] error writing compressed packet to muxer, ignoring: %s",
                   error.what());
        return;
    } catch (const std::exception&) {
        qCCritical(OSLog::recorder,
                   "[MovieWriter] unexpected error writing compressed packet to muxer, ignoring");
        return;
    }
    syncQueue_.sync([&] { ++writtenPacketsCount_; });
}

void MovieWriter::flushCompressor() {
    try {
        frameCompressor_->flush();
    } catch (const FrameCompressorError&) {
        qCCritical(OSLog::recorder, "[MovieWriter] failed to flush compressor, ignoring");
    }
}

void MovieWriter::closeCompressor() {
    try {
        frameCompressor_->close();
    } catch (const FrameCompressorError&) {
        qCCritical(OSLog::recorder, "[MovieWriter] failed to close compressor, ignoring");
    }
}

std::optional<int> MovieWriter::writeError() const {
    const int error = writeError_.load();
    return error ? std::optional<int>(error) : std::nullopt;
}

bool MovieWriter::finishFragment() {
    std::lock_guard lock(muxMutex_);
    if (!muxer_) return false;
    avio_flush(muxer_->formatContext->pb);
    if (muxer_->makeDurable()) return true;
    if (writeError_.exchange(muxer_->error) == 0)
        qCCritical(OSLog::recorder,
                   "[MovieWriter] writing %s failed: %s; the movie ends at its last fragment",
                   outputURL_.c_str(), std::strerror(muxer_->error));
    return false;
}

void MovieWriter::flushMuxer() {
    std::lock_guard lock(muxMutex_);
    // A movie that failed a write ends at its last good fragment: anything
    // more would point into bytes that were never written.
    if (writeError_) return;
    // With the delayed header the first request writes the movie header and
    // the second cuts the first fragment.
    int status = av_write_frame(muxer_->formatContext, nullptr);
    if (status >= 0 && firstFlush_) {
        status = av_write_frame(muxer_->formatContext, nullptr);
        if (status >= 0) firstFlush_ = false;
    }
    if (status < 0) qCCritical(OSLog::recorder, "[MovieWriter] failed to flush muxer, ignoring");
}

void MovieWriter::flush(const std::function<void()>& completion) {
    flushCompressor();
    flushMuxer();
    finishFragment();
    if (completion) completion();
}

void MovieWriter::close(const std::function<void()>& completion) {
    flushCompressor();
    closeCompressor();
    flushMuxer();
    // The last fragment first: a trailer that does not fit costs no frame.
    if (finishFragment()) {
        std::lock_guard lock(muxMutex_);
        const int status = av_write_trailer(muxer_->formatContext);
        avio_flush(muxer_->formatContext->pb);
        // A movie without its trailer is read through its fragments.
        if (!muxer_->makeDurable() || status < 0)
            qCCritical(OSLog::recorder, "[MovieWriter] failed to write trailer with muxer, ignoring");
    }
    if (completion) completion();
}

}  // namespace mnemix

#include "framekit/MovieDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

namespace mnemix {
namespace {

constexpr AVRational frameTimeBase{1, 600};
// How far ahead a playlist decodes on rather than seeks: a second.
constexpr std::int64_t playlistDecodeOn = 600;
// The half rendition of a 1920x1080 screen.
constexpr int halfPictureArea = 960 * 540;

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScaleFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

std::string ffmpegText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

// Whether the header gave a video stream all a decoder needs to start.
bool hasVideoParameters(const AVFormatContext& format) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVCodecParameters* p = format.streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id != AV_CODEC_ID_NONE && p->width > 0 &&
            p->height > 0 && p->extradata_size > 0)
            return true;
    }
    return false;
}

using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;

CodecPtr openCodec(const AVStream& stream, const AVCodec& decoder, const std::string& path) {
    CodecPtr codec(avcodec_alloc_context3(&decoder));
    if (!codec) throw MovieDecoderError("no decoder context");
    avcodec_parameters_to_context(codec.get(), stream.codecpar);
    // Frame threads too: reaching a frame decodes the frames before it from
    // the key frame, and that run is what a seek waits for. Four threads at
    // most: up to eleven players are cached, each with its own. A picture of
    // half size or less decodes faster on one: the hand-over between frame
    // threads costs more than they save (its first picture of a jump a third
    // sooner on the seek benchmark).
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    codec->thread_count = stream.codecpar->width * stream.codecpar->height <= halfPictureArea ? 1 : 4;
    const int status = avcodec_open2(codec.get(), &decoder, nullptr);
    if (status < 0) throw MovieDecoderError("cannot decode " + path + ": " + ffmpegText(status));
    return codec;
}

// The memory a decoded frame holds: its pixel buffers.
std::size_t frameBytes(const AVFrame& frame) {
    std::size_t bytes = 0;
    for (const AVBufferRef* buffer : frame.buf)
        if (buffer) bytes += buffer->size;
    return bytes;
}

// A playlist's segments as read last, deciphered, so that a seek back into
// one reads it from memory: FFmpeg's HLS demuxer reopens a segment from its
// start at every seek, and each reopen was a request to the local server
// and a deciphering again. Two segments (the current one and the one before
// a drag across their border) of at most 32 MB together; a larger one is
// read as it comes.
class SegmentBytes {
public:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    static constexpr std::size_t segmentsKept = 2;
    static constexpr std::size_t bytesKept = 32u << 20;

    Bytes find(const std::string& key) const {
        for (const auto& [k, bytes] : kept_)
            if (k == key) return bytes;
        return nullptr;
    }
    void keep(const std::string& key, Bytes bytes) {
        if (bytes->size() > bytesKept) return;
        kept_.emplace_back(key, std::move(bytes));
        std::size_t total = 0;
        for (const auto& entry : kept_) total += entry.second->size();
        while (kept_.size() > segmentsKept || total > bytesKept) {
            total -= kept_.front().second->size();
            kept_.erase(kept_.begin());
        }
    }
    void clear() { kept_.clear(); }

private:
    std::vector<std::pair<std::string, Bytes>> kept_;
};

// An AVIOContext's reading of bytes held in memory.
struct MemoryReading {
    SegmentBytes::Bytes bytes;
    std::size_t at = 0;

    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto& r = *static_cast<MemoryReading*>(opaque);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), r.bytes->size() - r.at);
        if (n == 0) return AVERROR_EOF;
        std::memcpy(buffer, r.bytes->data() + r.at, n);
        r.at += n;
        return static_cast<int>(n);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto& r = *static_cast<MemoryReading*>(opaque);
        const auto size = static_cast<std::int64_t>(r.bytes->size());
        std::int64_t to = 0;
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return size;
            case SEEK_SET:
                to = offset;
                break;
            case SEEK_CUR:
                to = static_cast<std::int64_t>(r.at) + offset;
                break;
            case SEEK_END:
                to = size + offset;
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (to < 0 || to > size) return AVERROR(EINVAL);
        r.at = static_cast<std::size_t>(to);
        return to;
    }
};

// Whether the demuxer opens one of a playlist's segments (deciphered or
// not), rather than the playlist or its key.
bool isSegmentAddress(const char* url) {
    const std::string_view text(url);
    return text.starts_with("crypto") || text.ends_with(".m4s") || text.ends_with(".ts");
}

}  // namespace

struct MovieDecoder::State {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    CodecPtr codec;
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    // The frame decoded last below a covering request's target.
    std::unique_ptr<AVFrame, FrameFreer> previous{av_frame_alloc()};
    std::unique_ptr<SwsContext, ScaleFreer> scale;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    // Position of the last frame the decoder handed out; none right after a
    // seek or an open, so the next request seeks.
    std::optional<std::int64_t> lastDecoded;
    bool atEnd = false;

    // Kept decoded frames by position, each with the position of the frame
    // decoded just before it in the same run (none for a run's first), so
    // that the kept frames a drag stands in can be followed back to where
    // they begin.
    struct Kept {
        FramePtr frame;
        std::optional<std::int64_t> before;
    };
    std::map<std::int64_t, Kept> kept;
    std::size_t keptBytes = 0;
    // The frame handed out last since the last seek: the one before the
    // next frame decoded.
    std::optional<std::int64_t> runPrevious;
    // The decoder's frame pool grew by the frames kept, and keeps that
    // memory until the decoder goes.
    bool poolGrown = false;

    // A playlist's key frames as its packets came by (its stream has no
    // index), each with the last position read on from it without a seek:
    // a key frame is the nearest one before a frame its run passed.
    std::map<std::int64_t, std::int64_t> playlistKeys;
    // The key frame the packets read since the last seek started from.
    std::optional<std::int64_t> runKey;

    // The playlist's segments read last, and the demuxer's own opening and
    // closing, which reach the server.
    SegmentBytes segments;
    decltype(AVFormatContext::io_open) serverOpen = nullptr;
    decltype(AVFormatContext::io_close2) serverClose = nullptr;
    static int openSegment(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                           AVDictionary** options);
    static int closeSegment(AVFormatContext* s, AVIOContext* pb);
    void notePacket(const AVPacket& packet) {
        const std::int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (ts == AV_NOPTS_VALUE) return;
        const std::int64_t pos = av_rescale_q(ts, stream->time_base, frameTimeBase);
        if (packet.flags & AV_PKT_FLAG_KEY) {
            // The run from the key frame before reached every time up to
            // this one, the frames between them included.
            if (runKey && pos > *runKey) {
                auto& before = playlistKeys[*runKey];
                before = std::max(before, pos - 1);
            }
            runKey = pos;
        }
        if (!runKey || pos < *runKey) return;
        auto& reached = playlistKeys[*runKey];
        reached = std::max(reached, pos);
    }
    // The key frame nearest before `pos` when a run from it passed `pos`.
    std::optional<std::int64_t> knownKeyBefore(std::int64_t pos) const {
        auto after = playlistKeys.upper_bound(pos);
        if (after == playlistKeys.begin()) return std::nullopt;
        const auto key = std::prev(after);
        if (key->second < pos) return std::nullopt;
        return key->first;
    }

    // The position of the key frame at or before `pos`.
    std::optional<std::int64_t> groupOf(std::int64_t pos) const {
        const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(
            stream, av_rescale_q(pos, frameTimeBase, stream->time_base), AVSEEK_FLAG_BACKWARD);
        if (!key) return std::nullopt;
        return av_rescale_q(key->timestamp, stream->time_base, frameTimeBase);
    }
    void keep(std::int64_t pos, FramePtr frame, std::optional<std::int64_t> before) {
        if (auto old = kept.find(pos); old != kept.end()) {
            if (before) old->second.before = before;
            return;
        }
        keptBytes += frameBytes(*frame);
        kept.emplace(pos, Kept{std::move(frame), before});
        poolGrown = true;
    }
    // Drops kept frames until they fit `budget`: the farthest from `pos`,
    // or, `below`, those after `pos` first and then the earliest.
    void trimKept(std::size_t budget, std::int64_t pos, bool below = false) {
        while (keptBytes > budget && !kept.empty()) {
            const auto first = kept.begin();
            const auto last = std::prev(kept.end());
            const auto drop = below ? (last->first > pos ? last : first)
                                    : (pos - first->first > last->first - pos ? first : last);
            keptBytes -= frameBytes(*drop->second.frame);
            kept.erase(drop);
        }
    }
    // The earliest kept frame reached from the kept frame `pos` back frame
    // by frame, and the bytes of those frames; none when `pos` is not kept.
    std::optional<std::pair<std::int64_t, std::size_t>> keptRunTo(std::int64_t pos) const {
        auto at = kept.find(pos);
        if (at == kept.end()) return std::nullopt;
        std::size_t bytes = frameBytes(*at->second.frame);
        for (;;) {
            const auto before = at->second.before ? kept.find(*at->second.before) : kept.end();
            if (before == kept.end()) break;
            at = before;
            bytes += frameBytes(*at->second.frame);
        }
        return std::pair{at->first, bytes};
    }
    // The frame as a 32-bit RGB picture; the frame itself stays.
    std::optional<QImage> image(const AVFrame& frame);
};

int MovieDecoder::State::openSegment(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                                     AVDictionary** options) {
    auto& state = *static_cast<State*>(s->opaque);
    if (!isSegmentAddress(url) || (flags & AVIO_FLAG_WRITE))
        return state.serverOpen(s, pb, url, flags, options);
    // Deciphered with the IV the demuxer passes: the same address under
    // another IV is another reading.
    std::string key = url;
    if (const AVDictionaryEntry* iv = options ? av_dict_get(*options, "iv", nullptr, 0) : nullptr)
        key += std::string("#") + iv->value;
    SegmentBytes::Bytes bytes = state.segments.find(key);
    if (!bytes) {
        AVIOContext* served = nullptr;
        int status = state.serverOpen(s, &served, url, flags, options);
        if (status < 0) return status;
        auto read = std::make_shared<std::vector<std::uint8_t>>();
        if (const std::int64_t size = avio_size(served); size > 0)
            read->reserve(static_cast<std::size_t>(size));
        std::uint8_t block[64 * 1024];
        while ((status = avio_read(served, block, sizeof block)) > 0)
            read->insert(read->end(), block, block + status);
        state.serverClose(s, served);
        if (status < 0 && status != AVERROR_EOF) return status;
        bytes = std::move(read);
        state.segments.keep(key, bytes);
    }
    constexpr int bufferSize = 32 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferSize));
    if (!buffer) return AVERROR(ENOMEM);
    auto* reading = new MemoryReading{std::move(bytes), 0};
    *pb = avio_alloc_context(buffer, bufferSize, 0, reading, &MemoryReading::read, nullptr,
                             &MemoryReading::seek);
    if (!*pb) {
        av_free(buffer);
        delete reading;
        return AVERROR(ENOMEM);
    }
    return 0;
}

int MovieDecoder::State::closeSegment(AVFormatContext* s, AVIOContext* pb) {
    auto& state = *static_cast<State*>(s->opaque);
    if (!pb || pb->read_packet != &MemoryReading::read) return state.serverClose(s, pb);
    delete static_cast<MemoryReading*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return 0;
}

std::optional<QImage> MovieDecoder::State::image(const AVFrame& frame) {
    scale.reset(sws_getCachedContext(scale.release(), frame.width, frame.height,
                                     static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                     AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale) return std::nullopt;
    const int matrix = frame.colorspace == AVCOL_SPC_BT470BG || frame.colorspace == AVCOL_SPC_SMPTE170M
                           ? SWS_CS_ITU601
                           : SWS_CS_ITU709;
    const int fullRange = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(scale.get(), sws_getCoefficients(matrix), fullRange,
                             sws_getCoefficients(SWS_CS_ITU709), 1, 0, 1 << 16, 1 << 16);
    // swscale may write whole pixel blocks past a row's end: the picture's
    // rows are padded and one row more is allocated, and the picture is
    // handed out in that buffer, without a copy.
    const qsizetype stride = static_cast<qsizetype>((frame.width + 31) & ~31) * 4;
    auto* pixels = static_cast<uchar*>(std::malloc(static_cast<std::size_t>(stride) * (frame.height + 1)));
    if (!pixels) return std::nullopt;
    std::uint8_t* planes[1] = {pixels};
    const int strides[1] = {static_cast<int>(stride)};
    sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    return QImage(pixels, frame.width, frame.height, stride, QImage::Format_RGB32, std::free, pixels);
}

MovieDecoder::MovieDecoder(std::string path) : path_(std::move(path)) {}

MovieDecoder::~MovieDecoder() = default;

bool MovieDecoder::isOpen() const {
    return state_ != nullptr;
}

QSize MovieDecoder::size() const {
    if (!state_) return {};
    return {state_->codec->width, state_->codec->height};
}

void MovieDecoder::open() {
    state_.reset();
    if (!isPlaylistAddress(path_)) {
        std::error_code error;
        const auto modified = std::filesystem::last_write_time(path_, error);
        if (error) throw MovieDecoderError("cannot read " + path_ + ": " + error.message());
        openedModification_ = modified;
    }
    auto state = std::make_unique<State>();
    AVFormatContext* format = avformat_alloc_context();
    if (!format) throw MovieDecoderError("cannot open " + path_ + ": no memory");
    AVDictionary* options = nullptr;
    if (isPlaylistAddress(path_)) {
        format->opaque = state.get();
        state->serverOpen = format->io_open;
        state->serverClose = format->io_close2;
        format->io_open = &State::openSegment;
        format->io_close2 = &State::closeSegment;
        // Each segment is opened anew, never kept alive or read ahead on
        // the server's connection: a segment read from memory has none.
        av_dict_set(&options, "http_persistent", "0", 0);
        av_dict_set(&options, "http_multiple", "0", 0);
    }
    int status = avformat_open_input(&format, path_.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0) throw MovieDecoderError("cannot open " + path_ + ": " + ffmpegText(status));
    state->format.reset(format);
    // A movie file's header holds the stream's parameters; probing decodes
    // its first frames, a third of an open's time. A playlist's segments
    // carry theirs only in the stream.
    if (isPlaylistAddress(path_) || !hasVideoParameters(*format)) {
        status = avformat_find_stream_info(format, nullptr);
        if (status < 0) throw MovieDecoderError("no stream info in " + path_ + ": " + ffmpegText(status));
    }
    const AVCodec* decoder = nullptr;
    state->streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (state->streamIndex < 0 || !decoder) throw MovieDecoderError("no video stream in " + path_);
    state->stream = format->streams[state->streamIndex];
    state->codec = openCodec(*state->stream, *decoder, path_);
    state_ = std::move(state);
}

bool MovieDecoder::reopenIfModified() {
    if (isPlaylistAddress(path_)) return false;
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path_, error);
    if (error || (openedModification_ && modified == *openedModification_)) return false;
    open();
    return true;
}

bool MovieDecoder::seekNeeded(std::int64_t pos) const {
    const State& s = *state_;
    // Forward within the same key-frame group: keep decoding instead of
    // seeking back to the key frame.
    if (!s.lastDecoded || *s.lastDecoded >= pos || s.atEnd) return true;
    // A playlist's stream has no index of key frames, and a seek in it
    // decodes from its segment's start, up to a segment's frames (FFmpeg's
    // HLS demuxer): a frame up to a second ahead comes sooner decoding on.
    if (isPlaylistAddress(path_)) return pos - *s.lastDecoded > playlistDecodeOn;
    const auto group = s.groupOf(pos);
    return !group || *group > *s.lastDecoded;
}

void MovieDecoder::keepDecodedFrames(std::size_t bytes) {
    keptBudget_ = bytes;
    if (!state_) return;
    State& s = *state_;
    s.trimKept(bytes, s.lastDecoded.value_or(0));
    if (bytes == 0) s.segments.clear();
    if (bytes > 0 || !s.poolGrown) return;
    // A new decoder gives the pool's pictures back; the next request seeks.
    s.codec = openCodec(*s.stream, *s.codec->codec, path_);
    s.poolGrown = false;
    s.lastDecoded.reset();
    s.runPrevious.reset();
    s.atEnd = false;
}

std::vector<std::int64_t> MovieDecoder::keptPositions() const {
    std::vector<std::int64_t> positions;
    if (state_)
        for (const auto& [pos, frame] : state_->kept) positions.push_back(pos);
    return positions;
}

std::optional<QImage> MovieDecoder::frameAt(std::int64_t pos) {
    if (!state_)
        open();
    else
        reopenIfModified();
    lastDecodeCount_ = 0;
    std::optional<QImage> image;
    if (const auto kept = state_->kept.find(pos); kept != state_->kept.end())
        image = state_->image(*kept->second.frame);
    else {
        const bool seek = seekNeeded(pos);
        // A seek elsewhere leaves nothing for a stopped decode ahead.
        if (seek) aheadStoppedBefore_.reset();
        image = decodeTo(pos, seek);
    }
    if (image) lastAnswer_ = pos;
    return image;
}

int MovieDecoder::decodeAhead(std::int64_t pos, const std::function<bool(int)>& stop) {
    lastDecodeCount_ = 0;
    if (!state_ || keptBudget_ == 0) return 0;
    const auto run = state_->keptRunTo(pos);
    if (!run || run->second * 2 >= keptBudget_) return 0;
    // Every frame before the run's first one; the answer is no picture.
    // None before the movie's first frame.
    const std::int64_t target = run->first - 1;
    if (target < 0 || (!isPlaylistAddress(path_) && !state_->groupOf(target))) return 0;
    const Ahead ahead{pos, stop};
    // Stopped on its way there, the decoder goes on: a playlist's seek
    // would start again from its segment's start.
    State& s = *state_;
    const bool goOn = aheadStoppedBefore_ == target && s.lastDecoded && *s.lastDecoded < target && !s.atEnd;
    decodeTo(target, !goOn && seekNeeded(target), false, nullptr, &ahead);
    aheadStoppedBefore_.reset();
    if (s.lastDecoded && *s.lastDecoded < target) aheadStoppedBefore_ = target;
    return lastDecodeCount_;
}

std::optional<MovieDecoder::CoveringFrame> MovieDecoder::frameCovering(std::int64_t pos) {
    if (!state_)
        open();
    else
        reopenIfModified();
    std::int64_t found = 0;
    const bool seek = seekNeeded(pos);
    auto image = decodeTo(pos, seek, true, &found);
    // Going on from the last answer, the covering frame may be that answer
    // itself, already handed out: decode its group again.
    if (!image && !seek && !state_->atEnd) image = decodeTo(pos, true, true, &found);
    if (!image) return std::nullopt;
    return CoveringFrame{std::move(*image), found};
}

std::optional<QImage> MovieDecoder::lastFrame() {
    open();
    State& s = *state_;
    const int entries = avformat_index_get_entries_count(s.stream);
    if (entries <= 0) return std::nullopt;
    std::int64_t last = AV_NOPTS_VALUE;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(s.stream, i);
        if (entry && entry->timestamp != AV_NOPTS_VALUE && entry->timestamp > last) last = entry->timestamp;
    }
    if (last == AV_NOPTS_VALUE) return std::nullopt;
    return decodeTo(av_rescale_q(last, s.stream->time_base, frameTimeBase), true);
}

std::optional<QImage> MovieDecoder::decodeTo(std::int64_t target, bool seek, bool covering,
                                             std::int64_t* found, const Ahead* ahead) {
    bool missed = false;
    auto image =
        decodeOnce(target, seek ? std::optional(target) : std::nullopt, covering, found, missed, ahead);
    // A seek can land past the frame: FFmpeg's HLS demuxer goes to the start
    // of the segment the playlist names for the target and drops packets up
    // to a key frame at or after that start, so a start written just after
    // the segment's key frame loses the frames up to the next one. A seek
    // earlier (a frame back, then twice as far each time, down to the
    // movie's start) reaches them through the segment before.
    for (std::int64_t back = 10; !image && missed; back *= 2) {
        const std::int64_t at = std::max<std::int64_t>(0, target - back);
        image = decodeOnce(target, at, covering, found, missed, ahead);
        if (at == 0) break;
    }
    return image;
}

std::optional<QImage> MovieDecoder::decodeOnce(std::int64_t target, std::optional<std::int64_t> seekAt,
                                               bool covering, std::int64_t* found, bool& missed,
                                               const Ahead* ahead) {
    State& s = *state_;
    AVCodecContext* codec = s.codec.get();
    av_frame_unref(s.previous.get());
    std::int64_t previousPos = 0;
    missed = false;
    bool firstAfterSeek = seekAt.has_value();
    if (seekAt) {
        s.lastDecoded.reset();
        s.runPrevious.reset();
        s.atEnd = false;
        const std::int64_t streamTarget = av_rescale_q(*seekAt, frameTimeBase, s.stream->time_base);
        bool sought = false;
        // A backward seek in a playlist starts at its segment's start, up to
        // a segment's frames before the target. From a key frame seen
        // before, the seek goes forward from a tick before it: the demuxer
        // drops the packets before that time, and the key frame comes first.
        // (A tick before the first frame lies before the playlist: that seek
        // fails and the backward one is made.)
        if (const auto key = isPlaylistAddress(path_) ? s.knownKeyBefore(*seekAt) : std::nullopt) {
            sought = av_seek_frame(s.format.get(), s.streamIndex,
                                   av_rescale_q(*key, frameTimeBase, s.stream->time_base) - 1, 0) >= 0;
        }
        s.runKey.reset();
        if (!sought && av_seek_frame(s.format.get(), s.streamIndex, streamTarget, AVSEEK_FLAG_BACKWARD) < 0)
            return std::nullopt;
        avcodec_flush_buffers(codec);
    }
    // Covering requests keep nothing: their answer may be an earlier frame.
    const std::size_t budget = covering ? 0 : keptBudget_;
    // Going back, the frames after the target are the ones a drag left.
    const bool backward = lastAnswer_ && target < *lastAnswer_;
    AVFrame* frame = s.frame.get();
    for (;;) {
        int status = avcodec_receive_frame(codec, frame);
        if (status == 0) {
            std::int64_t pts = frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) pts = frame->pts;
            std::int64_t pos = av_rescale_q(pts, s.stream->time_base, frameTimeBase);
            s.lastDecoded = pos;
            const auto before = std::exchange(s.runPrevious, pos);
            ++lastDecodeCount_;
            if (firstAfterSeek && pos > target) missed = true;
            firstAfterSeek = false;
            if (budget > 0 && pos <= target) {
                FramePtr copy(av_frame_clone(frame));
                if (copy) {
                    s.keep(pos, std::move(copy), before);
                    s.trimKept(budget, ahead ? ahead->anchor : target, ahead || backward);
                }
            }
            if (ahead) {
                // Decoding ahead makes no picture. The run's first frame
                // reached, the kept frames join up; the decoder stands on it.
                av_frame_unref(frame);
                if (pos > target) {
                    if (const auto next = s.kept.find(pos); next != s.kept.end() && before)
                        next->second.before = before;
                    return std::nullopt;
                }
                if (ahead->stop(lastDecodeCount_)) return std::nullopt;
                continue;
            }
            if (pos < target) {
                if (covering) {
                    av_frame_unref(s.previous.get());
                    av_frame_move_ref(s.previous.get(), frame);
                    previousPos = pos;
                } else {
                    av_frame_unref(frame);
                }
                continue;
            }
            if (pos > target) {
                // No frame at exactly that time; the one before covers it.
                av_frame_unref(frame);
                s.lastDecoded.reset();
                if (!covering || !s.previous->data[0]) return std::nullopt;
                av_frame_move_ref(frame, s.previous.get());
                pos = previousPos;
            }
            if (found) *found = pos;
            auto image = s.image(*frame);
            av_frame_unref(frame);
            return image;
        }
        if (status == AVERROR_EOF) {
            s.atEnd = true;
            s.lastDecoded.reset();
            return std::nullopt;
        }
        if (status != AVERROR(EAGAIN)) return std::nullopt;
        // The frame threads take packets before they hand out a frame: a
        // step of the drag must not wait for them to fill.
        if (ahead && ahead->stop(lastDecodeCount_)) return std::nullopt;
        AVPacket* packet = s.packet.get();
        for (;;) {
            status = av_read_frame(s.format.get(), packet);
            if (status < 0) {
                avcodec_send_packet(codec, nullptr);  // drain what is left
                break;
            }
            if (packet->stream_index == s.streamIndex) {
                if (isPlaylistAddress(path_)) s.notePacket(*packet);
                break;
            }
            av_packet_unref(packet);
        }
        if (status >= 0) {
            avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }
}

bool isPlaylistAddress(const std::string& path) {
    return path.starts_with("http");
}

}  // namespace mnemix

#include "calls/playback/AudioFileDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "calls/transcription/AudioWriter.h"

namespace mnemix {

namespace {
constexpr double seekPreroll = 0.2;
}  // namespace

struct AudioFileDecoder::Handles {
    std::filesystem::path file;
    AVFormatContext* input = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    std::int64_t startPts = 0;
    AVRational timeBase{1, 1};
    // The sample index the next decoded frame starts at when it has no time.
    std::int64_t nextIndex = 0;

    ~Handles() { close(); }

    void close() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&input);
    }

    void open(int sampleRate) {
        if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0)
            throw std::runtime_error("cannot open " + file.string());
        if (avformat_find_stream_info(input, nullptr) < 0)
            throw std::runtime_error("no streams in " + file.string());
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder) throw std::runtime_error("no audio in " + file.string());
        AVStream* s = input->streams[stream];
        timeBase = s->time_base;
        startPts = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, s->codecpar) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0)
            throw std::runtime_error("cannot decode the audio of " + file.string());
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) throw std::runtime_error("out of memory");
        resetResampler(sampleRate);
        nextIndex = 0;
    }

    void resetResampler(int sampleRate) {
        swr_free(&resampler);
        AVChannelLayout mono;
        av_channel_layout_default(&mono, 1);
        const int made =
            swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, sampleRate, &codec->ch_layout,
                                codec->sample_fmt, codec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&mono);
        if (made < 0 || !resampler || swr_init(resampler) < 0) {
            swr_free(&resampler);
            throw std::runtime_error("cannot convert the audio of " + file.string());
        }
    }
};

AudioFileDecoder::AudioFileDecoder(const std::filesystem::path& file, int sampleRate)
    : handles_(std::make_unique<Handles>()), sampleRate_(sampleRate) {
    handles_->file = file;
    handles_->open(sampleRate);
    const int fileRate = std::max(handles_->codec->sample_rate, 1);
    if (const auto frames = audioFileFrameCount(file)) duration_ = static_cast<double>(*frames) / fileRate;
}

AudioFileDecoder::~AudioFileDecoder() = default;

void AudioFileDecoder::seek(double seconds) {
    if (!std::isfinite(seconds)) seconds = 0;
    seconds = std::clamp(seconds, 0.0, duration_);
    Handles& h = *handles_;
    // A little before the place: a frame decoded right after a jump lacks
    // the overlap of the one before it, so the place's own frame comes out
    // as it does in a straight read.
    const double from = std::max(0.0, seconds - seekPreroll);
    const std::int64_t target = h.startPts + av_rescale_q(static_cast<std::int64_t>(std::llround(from * 1e6)),
                                                           AVRational{1, 1000000}, h.timeBase);
    if (av_seek_frame(h.input, h.stream, target, AVSEEK_FLAG_BACKWARD) < 0) {
        // Read again from the start and skip up to the place.
        h.close();
        h.open(sampleRate_);
    } else {
        avcodec_flush_buffers(h.codec);
        h.resetResampler(sampleRate_);
        // Unknown until the first frame after the jump tells its time.
        h.nextIndex = 0;
    }
    pending_.clear();
    pendingOffset_ = 0;
    pendingStart_ = h.nextIndex;
    skipUntil_ = static_cast<std::int64_t>(std::llround(seconds * sampleRate_));
    ended_ = false;
}

bool AudioFileDecoder::decodeMore() {
    Handles& h = *handles_;
    for (;;) {
        const int received = avcodec_receive_frame(h.codec, h.frame);
        if (received == 0) {
            std::int64_t index = h.nextIndex;
            if (h.frame->best_effort_timestamp != AV_NOPTS_VALUE)
                index = av_rescale_q(h.frame->best_effort_timestamp - h.startPts, h.timeBase,
                                     AVRational{1, sampleRate_});
            const int capacity = swr_get_out_samples(h.resampler, h.frame->nb_samples);
            std::vector<float> converted(static_cast<std::size_t>(std::max(capacity, 0)));
            auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
            const int made =
                swr_convert(h.resampler, &out, capacity,
                            const_cast<const std::uint8_t**>(h.frame->extended_data), h.frame->nb_samples);
            av_frame_unref(h.frame);
            if (made <= 0) continue;
            converted.resize(static_cast<std::size_t>(made));
            if (pending_.size() == pendingOffset_) {
                pending_.clear();
                pendingOffset_ = 0;
                pendingStart_ = index;
            }
            pending_.insert(pending_.end(), converted.begin(), converted.end());
            h.nextIndex = index + made;
            return true;
        }
        if (received == AVERROR_EOF) return false;
        if (received != AVERROR(EAGAIN)) return false;
        // The decoder wants another packet.
        int read = av_read_frame(h.input, h.packet);
        while (read >= 0 && h.packet->stream_index != h.stream) {
            av_packet_unref(h.packet);
            read = av_read_frame(h.input, h.packet);
        }
        if (read < 0) {
            avcodec_send_packet(h.codec, nullptr);
        } else {
            // A damaged packet is dropped; the rest of the file still plays.
            avcodec_send_packet(h.codec, h.packet);
            av_packet_unref(h.packet);
        }
    }
}

std::size_t AudioFileDecoder::read(float* out, std::size_t frames) {
    std::size_t written = 0;
    while (written < frames && !ended_) {
        if (pendingOffset_ == pending_.size() && !decodeMore()) {
            ended_ = true;
            break;
        }
        // The rest of an exact seek: samples before the place are dropped.
        const std::int64_t first = pendingStart_ + static_cast<std::int64_t>(pendingOffset_);
        if (first < skipUntil_) {
            const auto drop = static_cast<std::size_t>(std::min<std::int64_t>(
                skipUntil_ - first, static_cast<std::int64_t>(pending_.size() - pendingOffset_)));
            pendingOffset_ += drop;
            continue;
        }
        const std::size_t take = std::min(frames - written, pending_.size() - pendingOffset_);
        std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingOffset_), take, out + written);
        pendingOffset_ += take;
        written += take;
    }
    return written;
}

}  // namespace mnemix

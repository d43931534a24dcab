#include "calls/transcription/AudioWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <stdexcept>
#include <string>

#include "calls/core/CallDatabase.h"

namespace mnemix {

namespace {

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void check(int code, const char* what) {
    if (code < 0) throw std::runtime_error(std::string(what) + ": " + ffmpegError(code));
}

}  // namespace

// One open AAC file in an MPEG-4 container, written in fragments of about a
// second: a plain MP4 gets its index only at the end, so a recorder killed
// mid-call would leave nothing playable.
class AacFile {
public:
    AacFile(const std::filesystem::path& path, const AudioFormat& format) : channels_(format.channelCount) {
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) throw std::runtime_error("out of memory");
        check(avformat_alloc_output_context2(&output_, nullptr, "ipod", path.c_str()), "output format");
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) throw std::runtime_error("no AAC encoder");
        encoder_ = avcodec_alloc_context3(codec);
        if (!encoder_) throw std::runtime_error("no encoder context");
        encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder_->sample_rate = static_cast<int>(format.sampleRate);
        av_channel_layout_default(&encoder_->ch_layout, format.channelCount);
        encoder_->time_base = AVRational{1, encoder_->sample_rate};
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(encoder_, codec, nullptr), "open encoder");
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels_, encoder_->frame_size);
        if (!fifo_) throw std::runtime_error("out of memory");

        stream_ = avformat_new_stream(output_, nullptr);
        if (!stream_) throw std::runtime_error("no stream");
        stream_->time_base = encoder_->time_base;
        check(avcodec_parameters_from_context(stream_->codecpar, encoder_), "stream parameters");
        // Replaces a file already there.
        check(avio_open(&output_->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
        av_dict_set(&options, "frag_duration", "1000000", 0);
        const int header = avformat_write_header(output_, &options);
        av_dict_free(&options);
        check(header, "write header");
        avio_flush(output_->pb);
    }

    ~AacFile() {
        try {
            encodeWhole(true);
            drain(nullptr);
            av_write_trailer(output_);
        } catch (const std::exception& error) {
            qCCritical(cmLog(), "AudioWriter.write() ERROR: %s", error.what());
        }
    }

    AacFile(const AacFile&) = delete;
    AacFile& operator=(const AacFile&) = delete;

    void append(const PcmBuffer& buffer) {
        if (buffer.format().channelCount != channels_)
            throw std::runtime_error("buffer has " + std::to_string(buffer.format().channelCount) +
                                     " channels, the file " + std::to_string(channels_));
        std::vector<void*> planes;
        for (int c = 0; c < channels_; ++c) planes.push_back(const_cast<float*>(buffer.channel(c)));
        const int frames = static_cast<int>(buffer.frameLength());
        if (frames == 0) return;
        if (av_audio_fifo_write(fifo_, planes.data(), frames) < frames)
            throw std::runtime_error("audio queue full");
        encodeWhole(false);
    }

private:
    // Encodes every whole frame of 1024 samples; at the end also the rest.
    void encodeWhole(bool last) {
        const int frameSize = encoder_->frame_size;
        while (av_audio_fifo_size(fifo_) >= frameSize || (last && av_audio_fifo_size(fifo_) > 0)) {
            const int samples = std::min(frameSize, av_audio_fifo_size(fifo_));
            av_frame_unref(frame_);
            frame_->nb_samples = samples;
            frame_->format = AV_SAMPLE_FMT_FLTP;
            frame_->sample_rate = encoder_->sample_rate;
            check(av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout), "channel layout");
            check(av_frame_get_buffer(frame_, 0), "frame buffer");
            if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), samples) < samples)
                throw std::runtime_error("audio queue read");
            frame_->pts = nextPts_;
            nextPts_ += samples;
            drain(frame_);
        }
    }

    void drain(AVFrame* frame) {
        check(avcodec_send_frame(encoder_, frame), "encode");
        for (;;) {
            const int received = avcodec_receive_packet(encoder_, packet_);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
            check(received, "encode");
            av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            const int written = av_interleaved_write_frame(output_, packet_);
            check(written, "write");
            // A finished fragment goes to the disk now, not at the end.
            avio_flush(output_->pb);
        }
    }

    // Freed also when the constructor throws half-way.
    struct Handles {
        AVFormatContext* output = nullptr;
        AVCodecContext* encoder = nullptr;
        AVAudioFifo* fifo = nullptr;
        AVFrame* frame = nullptr;
        AVPacket* packet = nullptr;
        Handles() = default;
        Handles(const Handles&) = delete;
        Handles& operator=(const Handles&) = delete;
        ~Handles() {
            av_packet_free(&packet);
            av_frame_free(&frame);
            if (fifo) av_audio_fifo_free(fifo);
            avcodec_free_context(&encoder);
            if (output) {
                if (output->pb) avio_closep(&output->pb);
                avformat_free_context(output);
            }
        }
    };

    int channels_ = 1;
    Handles handles_;
    AVFormatContext*& output_ = handles_.output;
    AVCodecContext*& encoder_ = handles_.encoder;
    AVAudioFifo*& fifo_ = handles_.fifo;
    AVFrame*& frame_ = handles_.frame;
    AVPacket*& packet_ = handles_.packet;
    AVStream* stream_ = nullptr;
    std::int64_t nextPts_ = 0;
};

AudioWriter::AudioWriter(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

AudioWriter::~AudioWriter() {
    // Every queued buffer first, then the end of the file.
    queue_.sync([this] { outputFile_.reset(); });
}

void AudioWriter::write(std::shared_ptr<const PcmBuffer> buffer) {
    if (!buffer) return;
    queue_.async([this, buffer = std::move(buffer)] { writeOnQueue(*buffer); });
}

void AudioWriter::writeOnQueue(const PcmBuffer& buffer) {
    try {
        if (!outputFile_) outputFile_ = std::make_unique<AacFile>(fileURL_, buffer.format());
        outputFile_->append(buffer);
    } catch (const std::exception& error) {
        qCCritical(cmLog(), "AudioWriter.write() ERROR: %s", error.what());
    }
}

std::optional<std::int64_t> audioFileFrameCount(const std::filesystem::path& path) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    struct Close {
        AVFormatContext*& input;
        ~Close() { avformat_close_input(&input); }
    } close{input};
    if (avformat_find_stream_info(input, nullptr) < 0) return std::nullopt;
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return std::nullopt;
    const AVCodecParameters* parameters = input->streams[stream]->codecpar;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return std::nullopt;
    std::int64_t frames = 0;
    // A damaged tail ends the count; what came before it still counts.
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == stream) {
            if (packet->duration > 0)
                frames += av_rescale_q(packet->duration, input->streams[stream]->time_base,
                                       AVRational{1, std::max(parameters->sample_rate, 1)});
            else
                frames += std::max(parameters->frame_size, 1);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return frames;
}

}  // namespace mnemix

#pragma once

// Audio for tests: sound files written and read back with FFmpeg, spoken
// clips made by espeak-ng at test time, and the energy of one frequency.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <QProcess>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "HangGuard.h"

namespace testsupport {

struct DecodedAudio {
    bool ok = false;
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    // Channel 0 (or the mix), converted to 16 kHz float.
    std::vector<float> samples16k;
    double seconds() const { return static_cast<double>(samples16k.size()) / 16000.0; }
};

// Decodes every packet that can be read; a file cut off by a killed writer
// gives what came before the cut.
inline DecodedAudio decodeAudio(const std::filesystem::path& path) {
    DecodedAudio result;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return result;
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        return result;
    }
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&input);
        return result;
    }
    AVCodecParameters* parameters = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, parameters);
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
        return result;
    }
    result.codec = codec->name;
    result.sampleRate = parameters->sample_rate;
    result.channels = parameters->ch_layout.nb_channels;

    SwrContext* swr = nullptr;
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, 16000, &decoder->ch_layout, decoder->sample_fmt,
                        decoder->sample_rate, 0, nullptr);
    swr_init(swr);

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&](AVFrame* f) {
        const int capacity = swr_get_out_samples(swr, f ? f->nb_samples : 0) + 32;
        std::vector<float> out(static_cast<std::size_t>(capacity));
        auto* outPlane = reinterpret_cast<std::uint8_t*>(out.data());
        const int made = swr_convert(swr, &outPlane, capacity,
                                     f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr,
                                     f ? f->nb_samples : 0);
        if (made > 0) result.samples16k.insert(result.samples16k.end(), out.begin(), out.begin() + made);
    };
    auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            take(frame);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) == 0) receive();
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    receive();
    take(nullptr);
    result.ok = true;

    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return result;
}

// A 16-bit mono WAV file.
inline bool writeWav(const std::filesystem::path& path, const std::vector<float>& samples, int rate) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    auto u32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto u16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, file); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, file);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * 2));
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, file);
    u32(bytes);
    for (float s : samples) {
        const float clipped = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clipped * 32767.0f))));
    }
    return std::fclose(file) == 0;
}

inline std::vector<float> sine(double frequency, double seconds, int rate, float amplitude = 0.5f) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            amplitude *
            static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    return samples;
}

// Speaks `text` with espeak-ng into a WAV file and returns it at 16 kHz;
// empty when espeak-ng is missing.
inline std::vector<float> spokenClip(const std::string& text, const std::filesystem::path& wav,
                                     const QString& voice = "en") {
    QProcess espeak;
    espeak.start("espeak-ng",
                 {"-v", voice, "-w", QString::fromStdString(wav.string()), QString::fromStdString(text)});
    if (!espeak.waitForFinished(hangGuardMs) || espeak.exitCode() != 0) return {};
    return decodeAudio(wav).samples16k;
}

// Energy of one frequency (Goertzel).
inline double toneEnergy(const std::vector<float>& samples, double frequency, int rate = 16000) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) /
           static_cast<double>(samples.empty() ? 1 : samples.size());
}

inline double energy(const float* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return count ? sum / static_cast<double>(count) : 0.0;
}

}  // namespace testsupport

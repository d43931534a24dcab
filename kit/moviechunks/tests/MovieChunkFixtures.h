#pragma once

// Movies and recording folders made for the chunk tests: H.264 (or another
// codec) encoded here with chosen key-frame spacing, noise, frame times and
// colour tags, muxed as MOV; and readers of what a movie holds.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "moviechunks/ChunkNames.h"
#include "moviechunks/FrameChunker.h"

namespace chunkfixtures {

namespace fs = std::filesystem;

// 2025-12-06 05:46:40 UTC, in ticks of 1/600 s.
constexpr std::int64_t firstTime = 1'765'000'000LL * 600;

struct MovieSpec {
    int width = 160;
    int height = 96;
    int frames = 30;
    int gop = 10;
    // Amplitude of per-pixel noise; large values make large frames.
    int noise = 0;
    int bFrames = 0;
    const char* codec = "libx264";
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    std::vector<std::uint8_t> icc;
    int trackTimescale = 600;
    // Presentation time and duration of frame k at 1/600 s; 10 k and 10
    // when not given.
    std::function<std::int64_t(int)> pts;
    std::function<std::int64_t(int)> duration;
    // Frames whose picture differs, so a test can tell movies apart.
    int seed = 1;
};

// A profile whose header names its own size.
inline std::vector<std::uint8_t> iccProfile(std::uint32_t size = 160, std::uint8_t fill = 0x5a) {
    std::vector<std::uint8_t> bytes(size, fill);
    bytes[0] = static_cast<std::uint8_t>(size >> 24);
    bytes[1] = static_cast<std::uint8_t>(size >> 16);
    bytes[2] = static_cast<std::uint8_t>(size >> 8);
    bytes[3] = static_cast<std::uint8_t>(size);
    std::memcpy(bytes.data() + 36, "acsp", 4);
    return bytes;
}

inline void check(int status, const char* what) {
    if (status < 0) throw std::runtime_error(std::string(what) + ": " + mnemix::ffmpegErrorText(status));
}

inline void fillPicture(AVFrame* frame, const MovieSpec& spec, int index) {
    std::mt19937 random(static_cast<unsigned>(index * 7919 + spec.seed * 104729));
    std::uniform_int_distribution<int> noise(-spec.noise, spec.noise);
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            int v = (x * 255 / spec.width + index * 3 + spec.seed * 40) & 0xff;
            if (x / 8 == index % (spec.width / 8)) v = 255 - v;
            if (spec.noise > 0) v = std::clamp(v + noise(random), 0, 255);
            frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(v);
        }
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < spec.height / 2; ++y)
            for (int x = 0; x < spec.width / 2; ++x)
                frame->data[p][y * frame->linesize[p] + x] =
                    static_cast<std::uint8_t>((p == 1 ? y * 4 : x * 4 + index) & 0xff);
}

// Encodes and writes the movie.
inline void writeMovie(const fs::path& path, const MovieSpec& spec) {
    const auto ptsOf = [&](int k) { return spec.pts ? spec.pts(k) : std::int64_t{10} * k; };
    const auto durationOf = [&](int k) { return spec.duration ? spec.duration(k) : std::int64_t{10}; };
    const AVCodec* codec = avcodec_find_encoder_by_name(spec.codec);
    if (!codec) throw std::runtime_error(std::string("no encoder ") + spec.codec);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = spec.width;
    enc->height = spec.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, 600};
    enc->framerate = AVRational{60, 1};
    enc->gop_size = spec.gop;
    enc->max_b_frames = spec.bFrames;
    enc->color_primaries = spec.primaries;
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::string(spec.codec) == "libx264") {
        av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
        av_opt_set(enc->priv_data, "x264-params",
                   spec.bFrames > 0 ? "scenecut=0:bframes=2:b-adapt=0" : "scenecut=0:bframes=0", 0);
        av_opt_set_int(enc->priv_data, "crf", spec.noise > 0 ? 8 : 23, 0);
    }
    check(avcodec_open2(enc, codec, nullptr), "avcodec_open2");

    AVFormatContext* mux = nullptr;
    check(avformat_alloc_output_context2(&mux, nullptr, "mov", path.c_str()), "alloc output");
    AVStream* stream = avformat_new_stream(mux, nullptr);
    check(avcodec_parameters_from_context(stream->codecpar, enc), "parameters");
    stream->time_base = AVRational{1, spec.trackTimescale};
    if (!spec.icc.empty()) {
        auto* copy = static_cast<std::uint8_t*>(av_malloc(spec.icc.size()));
        std::memcpy(copy, spec.icc.data(), spec.icc.size());
        check(av_stream_add_side_data(stream, AV_PKT_DATA_ICC_PROFILE, copy, spec.icc.size()), "side data");
    }
    check(avio_open(&mux->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open");
    AVDictionary* options = nullptr;
    av_dict_set(
        &options, "movflags",
        spec.icc.empty() ? "write_colr+negative_cts_offsets" : "write_colr+prefer_icc+negative_cts_offsets",
        0);
    av_dict_set(&options, "use_editlist", "0", 0);
    av_dict_set(&options, "video_track_timescale", std::to_string(spec.trackTimescale).c_str(), 0);
    check(avformat_write_header(mux, &options), "header");
    av_dict_free(&options);

    std::map<std::int64_t, int> indexOfPts;
    AVFrame* frame = av_frame_alloc();
    frame->format = enc->pix_fmt;
    frame->width = spec.width;
    frame->height = spec.height;
    check(av_frame_get_buffer(frame, 0), "frame buffer");
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(enc, packet) == 0) {
            const auto found = indexOfPts.find(packet->pts);
            packet->duration = found != indexOfPts.end() ? durationOf(found->second) : 10;
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = 0;
            check(av_interleaved_write_frame(mux, packet), "write");
        }
    };
    for (int k = 0; k < spec.frames; ++k) {
        check(av_frame_make_writable(frame), "writable");
        fillPicture(frame, spec, k);
        frame->pts = ptsOf(k);
        indexOfPts[frame->pts] = k;
        check(avcodec_send_frame(enc, frame), "send frame");
        drain();
    }
    check(avcodec_send_frame(enc, nullptr), "flush");
    drain();
    check(av_write_trailer(mux), "trailer");
    avio_closep(&mux->pb);
    avformat_free_context(mux);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
}

inline std::vector<std::int64_t> frameTimes(int count, std::int64_t first = firstTime,
                                            std::int64_t step = 600) {
    std::vector<std::int64_t> times;
    for (int k = 0; k < count; ++k) times.push_back(first + k * step);
    return times;
}

inline void writeTimes(const fs::path& path, const std::vector<std::int64_t>& times) {
    ASSERT_TRUE(mnemix::writeTimestampFile(path, times));
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A recording folder: one movie per rendition and "frames.pts" with one
// value per frame. Returns the movie paths, high first.
inline std::vector<fs::path> writeRecording(
    const fs::path& folder, const MovieSpec& spec,
    const std::vector<mnemix::ResolutionSpecifier>& resolutions = {mnemix::ResolutionSpecifier::high},
    const std::vector<std::int64_t>& times = {}) {
    fs::create_directories(folder);
    std::vector<fs::path> movies;
    int divisor = 1;
    for (const auto r : resolutions) {
        MovieSpec s = spec;
        s.width = spec.width / divisor;
        s.height = spec.height / divisor;
        const fs::path movie = folder / mnemix::recordingMovieName(r, s.width, s.height);
        writeMovie(movie, s);
        movies.push_back(movie);
        divisor *= 2;
    }
    writeTimes(folder / "frames.pts", times.empty() ? frameTimes(spec.frames) : times);
    return movies;
}

struct PacketInfo {
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool key = false;
    std::string data;
};

struct MovieContent {
    AVRational timeBase{0, 1};
    int width = 0;
    int height = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    std::vector<std::uint8_t> icc;
    std::vector<PacketInfo> packets;
};

inline MovieContent readPackets(const fs::path& path) {
    MovieContent content;
    AVFormatContext* format = nullptr;
    check(avformat_open_input(&format, path.c_str(), nullptr, nullptr), "open");
    check(avformat_find_stream_info(format, nullptr), "stream info");
    const AVStream* stream = format->streams[0];
    content.timeBase = stream->time_base;
    content.width = stream->codecpar->width;
    content.height = stream->codecpar->height;
    content.codec = stream->codecpar->codec_id;
    content.primaries = stream->codecpar->color_primaries;
    std::size_t iccSize = 0;
    if (const std::uint8_t* icc = av_stream_get_side_data(stream, AV_PKT_DATA_ICC_PROFILE, &iccSize))
        content.icc.assign(icc, icc + iccSize);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        content.packets.push_back({packet->pts, packet->dts, packet->duration,
                                   (packet->flags & AV_PKT_FLAG_KEY) != 0,
                                   std::string(reinterpret_cast<const char*>(packet->data),
                                               static_cast<std::size_t>(packet->size))});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return content;
}

// Every decoded picture's planes, in presentation order.
inline std::vector<std::string> decodedPictures(const fs::path& path) {
    std::vector<std::string> pictures;
    AVFormatContext* format = nullptr;
    check(avformat_open_input(&format, path.c_str(), nullptr, nullptr), "open");
    check(avformat_find_stream_info(format, nullptr), "stream info");
    const AVCodecParameters* par = format->streams[0]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(dec, par);
    dec->thread_count = 1;
    check(avcodec_open2(dec, decoder, nullptr), "open decoder");
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(dec, picture) == 0) {
            const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(picture->format),
                                                      picture->width, picture->height, 1);
            std::string bytes(static_cast<std::size_t>(size), '\0');
            av_image_copy_to_buffer(reinterpret_cast<std::uint8_t*>(bytes.data()), size, picture->data,
                                    picture->linesize, static_cast<AVPixelFormat>(picture->format),
                                    picture->width, picture->height, 1);
            pictures.push_back(std::move(bytes));
            av_frame_unref(picture);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
        receive();
    }
    avcodec_send_packet(dec, nullptr);
    receive();
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&format);
    return pictures;
}

// The files of a folder, by name.
inline std::vector<std::string> fileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<fs::path> filesEndingIn(const fs::path& folder, const std::string& suffix) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Progress reports an operation made.
struct Report {
    std::optional<int> percent;
    std::optional<fs::path> url;
    std::optional<std::string> message;
};

struct Reports {
    std::vector<Report> all;
    mnemix::FrameSupportProgress callback() {
        return [this](std::optional<int> p, std::optional<fs::path> u, std::optional<std::string> m) {
            all.push_back({p, std::move(u), std::move(m)});
        };
    }
    bool contains(const std::string& text) const {
        for (const auto& r : all)
            if (r.message && r.message->find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<Report> withPercent() const {
        std::vector<Report> out;
        for (const auto& r : all)
            if (r.percent) out.push_back(r);
        return out;
    }
};

// Runs `fn` and returns the FrameSupportError it throws; fails the test when
// it throws nothing or something else.
template <class Fn>
std::optional<mnemix::FrameSupportError> frameSupportError(Fn&& fn) {
    try {
        fn();
    } catch (const mnemix::FrameSupportError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "other error: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

// Every recording movie of `recording` cut into chunks in `out` (created).
inline void chunkRecording(const fs::path& recording, const fs::path& out, int maxChunkSize = 2) {
    fs::create_directories(out);
    for (const auto& movie : filesEndingIn(recording, ".mov"))
        mnemix::FrameChunker(movie, out, false, maxChunkSize, false, true).process();
}

// The folder of this test program's files, removed when the program ends.
inline const fs::path& scratchRoot() {
    struct Root {
        fs::path path = fs::temp_directory_path() / ("chunks-" + std::to_string(::getpid()));
        ~Root() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };
    static const Root root;
    return root.path;
}

// A fresh folder for the running test.
inline fs::path scratch(const std::string& name) {
    const fs::path folder =
        scratchRoot() /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

inline std::vector<std::string> concatenated(const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace chunkfixtures

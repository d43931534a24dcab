#include "moviechunks/HLSCheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/aes.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <system_error>

#include "moviechunks/ChunkNames.h"

namespace fs = std::filesystem;

namespace mnemix::hls {

namespace {

// The packets of the best video stream of a movie or playlist; -1 when it
// cannot be read.
std::int64_t videoFrameCount(const fs::path& movie) {
    AVDictionary* options = nullptr;
    // A playlist reads its segments and key as local files; the key has no
    // media extension.
    if (movie.extension() == ".m3u8") {
        av_dict_set(&options, "protocol_whitelist", "file,crypto", 0);
        av_dict_set(&options, "allowed_extensions", "ALL", 0);
    }
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, movie.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return -1;
    InputContext input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return -1;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return -1;
    Packet packet = allocatePacket();
    std::int64_t frames = 0;
    for (;;) {
        const int status = av_read_frame(input.get(), packet.get());
        if (status == AVERROR_EOF) break;
        if (status < 0) return -1;
        if (packet->stream_index == stream) ++frames;
        av_packet_unref(packet.get());
    }
    return frames;
}

}  // namespace

std::string hlsFramesMissing(const fs::path& folder) {
    static const std::regex recordingMovie("movie-(high|half|small)-.*\\.mov");
    std::error_code error;
    std::size_t movies = 0;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !std::regex_match(name, recordingMovie)) continue;
        ++movies;
        const fs::path playlist = fs::path(entry.path()).replace_extension(".m3u8");
        if (!fs::is_regular_file(playlist)) return name + " has no playlist";
        const std::int64_t original = videoFrameCount(entry.path());
        const std::int64_t converted = videoFrameCount(playlist);
        if (original < 0) return name + " cannot be read";
        if (converted != original)
            return playlist.filename().string() + " plays " +
                   (converted < 0 ? std::string("nothing") : std::to_string(converted) + " frames") + " of " +
                   std::to_string(original);
    }
    if (error) return folder.string() + " cannot be listed: " + error.message();
    if (movies == 0) return "no recording movies in " + folder.string();
    return {};
}

namespace {

struct MemoryReader {
    const Data* data;
    std::size_t at = 0;
};

int readMemory(void* opaque, std::uint8_t* buffer, int size) {
    auto* reader = static_cast<MemoryReader*>(opaque);
    const std::size_t left = reader->data->size() - reader->at;
    if (left == 0) return AVERROR_EOF;
    const std::size_t n = std::min(left, static_cast<std::size_t>(size));
    std::memcpy(buffer, reader->data->data() + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

struct IoDeleter {
    void operator()(AVIOContext* io) const {
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// The video of an MPEG-TS stream in memory, decoded to its end: the frames,
// or the first error's text.
std::string videoDecodeProblem(const Data& bytes) {
    MemoryReader reader{&bytes};
    constexpr int bufferSize = 65536;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferSize));
    if (!buffer) return "out of memory";
    std::unique_ptr<AVIOContext, IoDeleter> io(
        avio_alloc_context(buffer, bufferSize, 0, &reader, readMemory, nullptr, nullptr));
    if (!io) {
        av_free(buffer);
        return "out of memory";
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return "out of memory";
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&raw, nullptr, av_find_input_format("mpegts"), nullptr) < 0)
        return "no MPEG-TS stream";
    InputContext input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return "no stream information";
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return "no video";
    std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), input->streams[stream]->codecpar) < 0)
        return "no decoder";
    codec->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return "no decoder";
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    Packet packet = allocatePacket();
    std::int64_t frames = 0;
    const auto drain = [&]() -> std::string {
        for (;;) {
            const int got = avcodec_receive_frame(codec.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return ffmpegErrorText(got);
            if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))
                return "a frame decodes with errors";
            ++frames;
        }
    };
    for (;;) {
        const int status = av_read_frame(input.get(), packet.get());
        if (status == AVERROR_EOF) break;
        if (status < 0) return ffmpegErrorText(status);
        if (packet->stream_index == stream) {
            if (packet->flags & AV_PKT_FLAG_CORRUPT) return "a corrupt packet";
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0) return ffmpegErrorText(sent);
            if (std::string problem = drain(); !problem.empty()) return problem;
        } else {
            av_packet_unref(packet.get());
        }
    }
    avcodec_send_packet(codec.get(), nullptr);
    if (std::string problem = drain(); !problem.empty()) return problem;
    return frames > 0 ? std::string() : "no frame";
}

}  // namespace

std::string segmentUndecodable(const Data& segment, const Data& key, const Data& iv) {
    if (key.size() != 16 || iv.size() != 16) return "no key for it";
    if (segment.empty() || segment.size() % 16 != 0) return "its size is no whole number of AES blocks";
    std::unique_ptr<AVAES, decltype(&av_free)> aes(av_aes_alloc(), &av_free);
    if (!aes || av_aes_init(aes.get(), key.data(), 128, 1) < 0) return "no AES";
    Data plain(segment.size());
    Data chain = iv;
    av_aes_crypt(aes.get(), plain.data(), segment.data(), static_cast<int>(segment.size() / 16), chain.data(),
                 1);
    // PKCS#7: the last byte says how many bytes of that value pad.
    const std::uint8_t pad = plain.back();
    if (pad == 0 || pad > 16) return "it does not open with the folder's key";
    for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
        if (plain[i] != pad) return "it does not open with the folder's key";
    plain.resize(plain.size() - pad);
    // The converter writes whole 188-byte packets, each opening with its sync
    // byte: a damaged stretch breaks them, whatever a decoder would hide.
    constexpr std::size_t tsPacket = 188;
    if (plain.size() % tsPacket != 0) return "it holds no whole MPEG-TS packets";
    for (std::size_t at = 0; at < plain.size(); at += tsPacket)
        if (plain[at] != 0x47) return "its MPEG-TS packets are broken";
    if (std::string problem = videoDecodeProblem(plain); !problem.empty())
        return "its video does not decode (" + problem + ")";
    return {};
}

std::optional<Data> segmentIv(const std::string& playlist, const std::string& segment) {
    std::istringstream lines(playlist);
    std::optional<Data> iv;
    bool keyed = false;
    std::uint64_t sequence = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) {
            sequence = std::strtoull(line.c_str() + 22, nullptr, 10);
        } else if (line.rfind("#EXT-X-KEY:", 0) == 0) {
            iv.reset();
            keyed = line.find("METHOD=AES-128") != std::string::npos;
            const auto at = line.find("IV=0x");
            if (at == std::string::npos || line.size() < at + 5 + 32) continue;
            Data bytes(16);
            bool valid = true;
            for (std::size_t i = 0; i < 16 && valid; ++i) {
                const std::string pair = line.substr(at + 5 + 2 * i, 2);
                char* end = nullptr;
                bytes[i] = static_cast<std::uint8_t>(std::strtoul(pair.c_str(), &end, 16));
                valid = end == pair.c_str() + 2;
            }
            if (valid) iv = std::move(bytes);
        } else if (!line.empty() && line.front() != '#') {
            if (line == segment) {
                if (!keyed) return std::nullopt;
                if (iv) return iv;
                // Without an IV of its own a segment's IV is its sequence
                // number, big-endian.
                Data bytes(16, 0);
                for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
                return bytes;
            }
            ++sequence;
        }
    }
    return std::nullopt;
}

}  // namespace mnemix::hls

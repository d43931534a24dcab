#include "moviechunks/HLSCheck.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <regex>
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

}  // namespace mnemix::hls

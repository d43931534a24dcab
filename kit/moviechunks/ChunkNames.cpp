#include "moviechunks/ChunkNames.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <fmt/format.h>

#include <QUrl>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>

#include "common/CivilCalendar.h"
#include "common/FFmpegLog.h"
#include "common/TextHelpers.h"

namespace mnemix {

namespace fs = std::filesystem;

namespace {

using civil::daysFromCivil;
using civil::daysInMonth;
using civil::floorDiv;
using Civil = civil::YearMonthDay;

struct Moment {
    Civil date;
    unsigned hour, minute, second;
};

Moment momentOf(std::int64_t seconds) {
    const std::int64_t days = floorDiv(seconds, 86400);
    const auto rest = static_cast<unsigned>(seconds - days * 86400);
    return {civil::civilFromDays(days), rest / 3600, rest / 60 % 60, rest % 60};
}

// Digits only, exactly `count` of them.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

template <class T>
std::optional<T> decimal(const std::string& text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Every match of the pattern in the text (searching on after each one).
std::vector<std::smatch> allMatches(const std::string& text, const std::regex& pattern) {
    std::vector<std::smatch> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
         ++it)
        out.push_back(*it);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Time values

std::string getTimeString(std::int64_t timeValue) {
    const double seconds = static_cast<double>(timeValue) / chunkTimescale;
    const auto millis = static_cast<std::int64_t>(std::llround(seconds * 1000.0));
    const std::int64_t whole = floorDiv(millis, 1000);
    const auto fraction = static_cast<unsigned>(millis - whole * 1000);
    const Moment m = momentOf(whole);
    return fmt::format("{:04}.{:02}.{:02}-{:02}.{:02}.{:02}.{:04}", m.date.year, m.date.month, m.date.day,
                       m.hour, m.minute, m.second, fraction * 10);
}

std::optional<std::int64_t> getTimeValue(std::string_view text) {
    // yyyy.MM.dd-HH.mm.ss.SSSS
    if (text.size() != 24) return std::nullopt;
    static constexpr std::pair<std::size_t, char> separators[] = {{4, '.'},  {7, '.'},  {10, '-'},
                                                                  {13, '.'}, {16, '.'}, {19, '.'}};
    for (const auto& [at, c] : separators)
        if (text[at] != c) return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2),
               hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2),
               fraction = digits(text, 20, 4);
    if (!year || !month || !day || !hour || !minute || !second || !fraction) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59)
        return std::nullopt;
    const std::int64_t seconds =
        daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
    // ticks = (seconds + fraction / 10000) * 600 = (seconds * 50 * 600 + fraction * 3) / 50
    const __int128 n = static_cast<__int128>(seconds) * 600 * 50 + static_cast<__int128>(*fraction) * 3;
    const __int128 ticks = n >= 0 ? (n + 25) / 50 : -((-n + 25) / 50);
    return static_cast<std::int64_t>(ticks);
}

std::string frameTimeText(std::int64_t timeValue) {
    const Moment m = momentOf(floorDiv(timeValue, chunkTimescale));
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", m.date.year, m.date.month, m.date.day,
                       m.hour, m.minute, m.second);
}

// ---------------------------------------------------------------------------
// Names

std::string rawValue(ResolutionSpecifier resolution) {
    switch (resolution) {
        case ResolutionSpecifier::high:
            return "high";
        case ResolutionSpecifier::half:
            return "half";
        case ResolutionSpecifier::small:
            return "small";
    }
    return {};
}

std::optional<ResolutionSpecifier> resolutionSpecifier(std::string_view raw) {
    for (const auto r : allResolutionSpecifiers)
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

std::string getChunkName(std::int64_t timeValue, std::int64_t frameCount, std::int64_t timeSpan,
                         ResolutionSpecifier resolution, std::int64_t width, std::int64_t height,
                         const std::string& colorId) {
    std::string name = fmt::format("{}-{}-{}-movie-{}-{}x{}", getTimeString(timeValue), frameCount, timeSpan,
                                   rawValue(resolution), width, height);
    if (!colorId.empty()) name += "-" + colorId;
    return name;
}

ParsedChunkName parseChunkName(const std::string& fileName) {
    static const std::regex pattern(
        R"((.+?)-(.+?)-([0-9]+)-([0-9]+)-movie-(.+?)-([0-9]+)x([0-9]+)-?(.*)?\.mov$)");
    const auto invalid = [&] {
        return FrameSupportError::invalidChunk(fileName + " is not a valid chunk name");
    };
    // From the name's first character only: a search from every position
    // backtracks through the lazy groups once per position, milliseconds
    // for a long name that is no chunk's.
    std::smatch m;
    if (!std::regex_search(fileName, m, pattern, std::regex_constants::match_continuous)) throw invalid();
    ParsedChunkName parsed;
    const auto time = getTimeValue(m[1].str() + "-" + m[2].str());
    if (!time) throw invalid();
    parsed.timeValue = *time;
    const auto frames = decimal<std::int64_t>(m[3].str());
    const auto span = decimal<std::int64_t>(m[4].str());
    if (!frames || !span) throw invalid();
    parsed.frameCount = *frames;
    parsed.timeSpan = *span;
    const auto resolution = resolutionSpecifier(m[5].str());
    if (!resolution)
        throw FrameSupportError::invalidChunk(fileName +
                                              " has an invalid resolution specifier: " + m[5].str());
    parsed.resolution = *resolution;
    const auto width = decimal<std::int64_t>(m[6].str());
    const auto height = decimal<std::int64_t>(m[7].str());
    if (!width || !height) throw invalid();
    parsed.width = *width;
    parsed.height = *height;
    parsed.colorId = m[8].matched ? m[8].str() : std::string();
    return parsed;
}

ParsedRecordingName parseRecordingName(const std::string& text) {
    static const std::regex pattern(R"(movie-(.+?)-([0-9]+)x([0-9]+)\.mov$)");
    const auto matches = allMatches(text, pattern);
    const auto invalid = [&] {
        return FrameSupportError::invalidRecording(text + " is not a valid recording name");
    };
    if (matches.size() != 1) throw invalid();
    const auto& m = matches.front();
    const auto resolution = resolutionSpecifier(m[1].str());
    if (!resolution)
        throw FrameSupportError::invalidChunk(text + " has an invalid resolution specifier: " + m[1].str());
    const auto width = decimal<std::int64_t>(m[2].str());
    const auto height = decimal<std::int64_t>(m[3].str());
    if (!width || !height) throw invalid();
    return {*resolution, *width, *height};
}

std::string recordingMovieName(ResolutionSpecifier resolution, std::int64_t width, std::int64_t height) {
    return fmt::format("movie-{}-{}x{}.mov", rawValue(resolution), width, height);
}

// ---------------------------------------------------------------------------
// Timestamp files

std::optional<std::vector<std::int64_t>> readTimestampFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    std::vector<std::int64_t> values(bytes.size() / 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t v = 0;
        for (int b = 7; b >= 0; --b) v = (v << 8) | static_cast<std::uint8_t>(bytes[i * 8 + b]);
        values[i] = static_cast<std::int64_t>(v);
    }
    return values;
}

bool writeTimestampFile(const fs::path& path, const std::vector<std::int64_t>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<unsigned char> bytes(values.size() * 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto v = static_cast<std::uint64_t>(values[i]);
        for (int b = 0; b < 8; ++b, v >>= 8) bytes[i * 8 + b] = static_cast<unsigned char>(v & 0xff);
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// ---------------------------------------------------------------------------
// Errors

namespace {
std::string textFormOf(FrameSupportError::Case errorCase, const std::string& message,
                       const std::optional<fs::path>& url) {
    return std::string(FrameSupportError::errorCaseName(errorCase)) + "(" + quotedText(message) + ", " +
           (url ? "Optional(" + fileURLText(*url) + ")" : std::string("nil")) + ")";
}
}  // namespace

FrameSupportError::FrameSupportError(Case errorCase, std::string message, std::optional<fs::path> url)
    : std::runtime_error(textFormOf(errorCase, message, url)),
      case_(errorCase),
      message_(std::move(message)),
      url_(std::move(url)) {}

const char* FrameSupportError::errorCaseName(Case c) {
    switch (c) {
        case Case::invalidArg:
            return "invalidArg";
        case Case::invalidChunk:
            return "invalidChunk";
        case Case::invalidRecording:
            return "invalidRecording";
        case Case::invalidMov:
            return "invalidMov";
        case Case::processingFailure:
            return "processingFailure";
        case Case::eof:
            return "eof";
    }
    return "";
}

std::string FrameSupportError::textForm() const {
    return what();
}

std::string errorTextForm(const std::exception_ptr& error) {
    if (!error) return "nil";
    try {
        std::rethrow_exception(error);
    } catch (const FrameSupportError& e) {
        return e.textForm();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string fileURLText(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()))
        .toString(QUrl::FullyEncoded)
        .toStdString();
}

std::string ffmpegErrorText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

ChunkFFmpegError::ChunkFFmpegError(int status, const std::string& call)
    : std::runtime_error(call + ": " + ffmpegErrorText(status)), status_(status) {}

int checkFFmpeg(int status, const char* call) {
    if (status < 0) throw ChunkFFmpegError(status, call);
    return status;
}

// ---------------------------------------------------------------------------
// FFmpeg's log

namespace {

struct LogReceivers {
    // Recursive: a receiver that makes FFmpeg log again on its own thread
    // must not deadlock.
    std::recursive_mutex mutex;
    // Every live forwarding with a callback, oldest first; the last receives.
    std::vector<std::pair<std::uint64_t, FrameSupportProgress>> receivers;
    std::uint64_t nextToken = 1;
};

LogReceivers& logReceivers() {
    static LogReceivers shared;
    return shared;
}

}  // namespace

FFmpegLogForwarding::FFmpegLogForwarding(const FrameSupportProgress& onProgress) {
    av_log_set_level(AV_LOG_WARNING);
    if (!onProgress) return;
    auto& state = logReceivers();
    std::lock_guard lock(state.mutex);
    token_ = state.nextToken++;
    state.receivers.emplace_back(token_, onProgress);
    // Each time: the process's own log receiver may have been installed since.
    av_log_set_callback(ffmpegLogCallback);
}

FFmpegLogForwarding::~FFmpegLogForwarding() {
    if (token_ == 0) return;
    auto& state = logReceivers();
    std::lock_guard lock(state.mutex);
    std::erase_if(state.receivers, [this](const auto& entry) { return entry.first == token_; });
}

void ffmpegLogCallback(void* context, int level, const char* format, va_list arguments) {
    if (av_log_get_level() < level) return;
    auto& state = logReceivers();
    std::lock_guard lock(state.mutex);
    if (state.receivers.empty()) {
        ffmpegLogToQt(context, level, format, arguments);
        return;
    }
    char line[1024];
    int printPrefix = 1;
    av_log_format_line(context, level, format, arguments, line, sizeof line, &printPrefix);
    std::string text(line);
    if (!text.empty()) text.pop_back();
    // Copied: the receiver may start or end a forwarding of its own.
    const FrameSupportProgress receiver = state.receivers.back().second;
    receiver(std::nullopt, std::nullopt, text);
}

// ---------------------------------------------------------------------------
// Colour

std::int32_t validateIccProfileSize(const std::uint8_t* profile, std::int32_t size) {
    // A valid header size is at least 128 and at most `size`, so anything
    // shorter is invalid before its header is read.
    if (!profile || size < 128) return 0;
    const std::uint32_t header = (std::uint32_t{profile[0]} << 24) | (std::uint32_t{profile[1]} << 16) |
                                 (std::uint32_t{profile[2]} << 8) | std::uint32_t{profile[3]};
    return header >= 128 && header <= static_cast<std::uint32_t>(size) ? size : 0;
}

std::string getIccProfileSha1(const std::uint8_t* profile, std::int32_t size) {
    if (!profile || size <= 0) throw FrameSupportError::invalidRecording("ICC profile is invalid");
    struct ShaDeleter {
        void operator()(AVSHA* sha) const { av_free(sha); }
    };
    std::unique_ptr<AVSHA, ShaDeleter> sha(av_sha_alloc());
    if (!sha || av_sha_init(sha.get(), 160) < 0) throw ChunkFFmpegError(AVERROR(ENOMEM), "av_sha_alloc");
    av_sha_update(sha.get(), profile, static_cast<unsigned>(size));
    std::uint8_t digest[20];
    av_sha_final(sha.get(), digest);
    std::string hex;
    for (const auto byte : digest) hex += fmt::format("{:02x}", byte);
    return hex.substr(0, 8);
}

StreamColor streamColor(const AVStream* stream) {
    StreamColor color;
    std::size_t size = 0;
    const std::uint8_t* profile = av_stream_get_side_data(stream, AV_PKT_DATA_ICC_PROFILE, &size);
    const auto size32 = static_cast<std::int32_t>(std::min<std::size_t>(size, INT32_MAX));
    if (profile && size32 > 0 && validateIccProfileSize(profile, size32) > 0) {
        color.iccProfile = profile;
        color.iccProfileSize = size32;
        color.colorId = getIccProfileSha1(profile, size32);
    } else if (stream->codecpar->color_primaries == AVCOL_PRI_SMPTE432) {
        color.colorId = p3d65ColorId;
    }
    return color;
}

AVDictionary* chunkMuxerOptions(ChunkColorRow row) {
    AVDictionary* options = nullptr;
    const char* flags = "negative_cts_offsets";
    switch (row) {
        case ChunkColorRow::icc:
            flags = "write_colr+prefer_icc+negative_cts_offsets";
            break;
        case ChunkColorRow::p3d65:
            flags = "write_colr+negative_cts_offsets";
            break;
        case ChunkColorRow::plain:
            break;
    }
    av_dict_set(&options, "movflags", flags, 0);
    av_dict_set(&options, "use_editlist", "0", 0);
    av_dict_set(&options, "video_track_timescale", "600", 0);
    return options;
}

// ---------------------------------------------------------------------------
// Helpers

std::string printHex(const std::uint8_t* bytes, std::size_t first, std::size_t count) {
    std::string text;
    for (std::size_t i = first; i < first + count; ++i) text += fmt::format("{:02x} ", bytes[i]);
    return text;
}

std::int64_t microseconds(std::int64_t value, std::int32_t timescale) {
    if (timescale == 0) return 0;
    return static_cast<std::int64_t>(
        std::llround(static_cast<double>(value) * 1'000'000.0 / static_cast<double>(timescale)));
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

std::int64_t progressStep(std::int64_t n, std::int64_t parts) {
    return std::max<std::int64_t>(1, (n + parts - 1) / parts);
}

int percentage(std::int64_t done, std::int64_t n) {
    if (n == 0) return 0;
    return static_cast<int>(std::llround(static_cast<double>(done) * 100.0 / static_cast<double>(n)));
}

void OutputContextDeleter::operator()(AVFormatContext* context) const {
    if (!context) return;
    if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
}

InputContext openInputMovie(const fs::path& path) {
    AVFormatContext* raw = nullptr;
    checkFFmpeg(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "avformat_open_input");
    InputContext input(raw);
    checkFFmpeg(avformat_find_stream_info(input.get(), nullptr), "avformat_find_stream_info");
    return input;
}

Packet allocatePacket() {
    Packet packet(av_packet_alloc());
    if (!packet) throw ChunkFFmpegError(AVERROR(ENOMEM), "av_packet_alloc");
    return packet;
}

OutputContext createChunkOutput(const fs::path& path, const AVCodecParameters* parameters,
                                const std::uint8_t* iccProfile, std::int32_t iccProfileSize,
                                const std::string& colorId) {
    AVFormatContext* raw = nullptr;
    checkFFmpeg(avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()),
                "avformat_alloc_output_context2");
    OutputContext output(raw);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream) throw ChunkFFmpegError(AVERROR(ENOMEM), "avformat_new_stream");
    checkFFmpeg(avcodec_parameters_copy(stream->codecpar, parameters), "avcodec_parameters_copy");
    stream->time_base = AVRational{1, chunkTimescale};
    ChunkColorRow row = ChunkColorRow::plain;
    if (iccProfileSize >= 1 && iccProfile) {
        auto* copy = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(iccProfileSize)));
        if (!copy) throw ChunkFFmpegError(AVERROR(ENOMEM), "av_malloc");
        std::memcpy(copy, iccProfile, static_cast<std::size_t>(iccProfileSize));
        const int status = av_stream_add_side_data(stream, AV_PKT_DATA_ICC_PROFILE, copy,
                                                   static_cast<std::size_t>(iccProfileSize));
        if (status < 0) av_free(copy);
        checkFFmpeg(status, "av_stream_add_side_data");
        row = ChunkColorRow::icc;
    } else if (colorId == p3d65ColorId) {
        stream->codecpar->color_primaries = AVCOL_PRI_SMPTE432;
        row = ChunkColorRow::p3d65;
    }
    checkFFmpeg(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open");
    AVDictionary* options = chunkMuxerOptions(row);
    const int status = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    checkFFmpeg(status, "avformat_write_header");
    return output;
}

void finishChunkOutput(OutputContext& output) {
    if (!output) return;
    checkFFmpeg(av_write_frame(output.get(), nullptr), "av_write_frame");
    checkFFmpeg(av_write_trailer(output.get()), "av_write_trailer");
    avformat_flush(output.get());
    avio_flush(output->pb);
    output.reset();
}

}  // namespace mnemix

#pragma once

// What every movie-chunk operation shares: time values and their text, the
// rendition names, recording and chunk file names, chunk timestamp files,
// the colour id of a movie stream, the chunk container's muxer options, the
// error type, the progress callback and the forwarding of FFmpeg's log lines.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <array>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mnemix {

// ---------------------------------------------------------------------------
// Time values: signed counts of 1/600 s since 1970 UTC; frame k of a movie
// sits at 10 * k.

inline constexpr std::int64_t chunkFrameDuration = 10;
inline constexpr int chunkTimescale = 600;

// "yyyy.MM.dd-HH.mm.ss.SSSS" in UTC, Gregorian, ASCII digits; the fraction is
// the value rounded to whole milliseconds (halves away from zero) times ten.
std::string getTimeString(std::int64_t timeValue);
// The value of a time text, rounded to the nearest 1/600 s (halves away from
// zero); none for text that does not follow the pattern or names an
// impossible date. Reading back getTimeString(v) gives v.
std::optional<std::int64_t> getTimeValue(std::string_view text);
// The frame time as progress messages show it: "yyyy-MM-dd HH:mm:ss +0000".
std::string frameTimeText(std::int64_t timeValue);

// ---------------------------------------------------------------------------
// Renditions and names

enum class ResolutionSpecifier { high, half, small };
inline constexpr std::array<ResolutionSpecifier, 3> allResolutionSpecifiers{
    ResolutionSpecifier::high, ResolutionSpecifier::half, ResolutionSpecifier::small};

std::string rawValue(ResolutionSpecifier resolution);
// Exactly "high", "half" or "small".
std::optional<ResolutionSpecifier> resolutionSpecifier(std::string_view raw);

// "<time text>-<frames>-<span>-movie-<res>-<W>x<H>[-<colour id>]", no extension.
std::string getChunkName(std::int64_t timeValue, std::int64_t frameCount, std::int64_t timeSpan,
                         ResolutionSpecifier resolution, std::int64_t width, std::int64_t height,
                         const std::string& colorId);

struct ParsedChunkName {
    std::int64_t timeValue = 0;
    std::int64_t frameCount = 0;
    std::int64_t timeSpan = 0;
    ResolutionSpecifier resolution = ResolutionSpecifier::high;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string colorId;  // empty when the name has none
};
// A chunk movie's file name with its ".mov". Throws FrameSupportError
// (invalidChunk).
ParsedChunkName parseChunkName(const std::string& fileName);

struct ParsedRecordingName {
    ResolutionSpecifier resolution = ResolutionSpecifier::high;
    std::int64_t width = 0;
    std::int64_t height = 0;
};
// Text ending in "movie-<res>-<W>x<H>.mov"; a whole path is fine. Throws
// FrameSupportError (invalidChunk for the resolution, else invalidRecording).
ParsedRecordingName parseRecordingName(const std::string& text);

// "movie-<res>-<W>x<H>.mov"
std::string recordingMovieName(ResolutionSpecifier resolution, std::int64_t width, std::int64_t height);

// ---------------------------------------------------------------------------
// Timestamp files: raw little-endian int64 values, no header; a trailing
// partial value is ignored.

// None when the file cannot be read.
std::optional<std::vector<std::int64_t>> readTimestampFile(const std::filesystem::path& path);
// Creates (or empties) the file and writes the values; false when the file
// cannot be opened or written.
bool writeTimestampFile(const std::filesystem::path& path, const std::vector<std::int64_t>& values);

// ---------------------------------------------------------------------------
// Errors

class FrameSupportError : public std::runtime_error {
public:
    enum class Case { invalidArg, invalidChunk, invalidRecording, invalidMov, processingFailure, eof };

    FrameSupportError(Case errorCase, std::string message, std::optional<std::filesystem::path> url = {});

    static FrameSupportError invalidArg(std::string message, std::optional<std::filesystem::path> url = {}) {
        return {Case::invalidArg, std::move(message), std::move(url)};
    }
    static FrameSupportError invalidChunk(std::string message,
                                          std::optional<std::filesystem::path> url = {}) {
        return {Case::invalidChunk, std::move(message), std::move(url)};
    }
    static FrameSupportError invalidRecording(std::string message,
                                              std::optional<std::filesystem::path> url = {}) {
        return {Case::invalidRecording, std::move(message), std::move(url)};
    }
    static FrameSupportError invalidMov(std::string message, std::optional<std::filesystem::path> url = {}) {
        return {Case::invalidMov, std::move(message), std::move(url)};
    }
    static FrameSupportError processingFailure(std::string message,
                                               std::optional<std::filesystem::path> url = {}) {
        return {Case::processingFailure, std::move(message), std::move(url)};
    }
    static FrameSupportError eof(std::string message, std::optional<std::filesystem::path> url = {}) {
        return {Case::eof, std::move(message), std::move(url)};
    }

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }
    const std::optional<std::filesystem::path>& url() const { return url_; }

    // invalidArg("path does not exist", Optional(file:///a/movie-high-8x8.mov)),
    // or nil in place of Optional(...) without a file. what() gives the same.
    std::string textForm() const;

    static const char* errorCaseName(Case c);

private:
    Case case_;
    std::string message_;
    std::optional<std::filesystem::path> url_;
};

// The text form of any error the operations end with: a FrameSupportError's
// textForm(), else the exception's what().
std::string errorTextForm(const std::exception_ptr& error);

// "file:///..." with the path percent-encoded as file URLs are.
std::string fileURLText(const std::filesystem::path& path);

// A failed FFmpeg call, passed on with FFmpeg's own code and text.
class ChunkFFmpegError : public std::runtime_error {
public:
    ChunkFFmpegError(int status, const std::string& call);
    int status() const { return status_; }

private:
    int status_;
};
// FFmpeg's text for a status code.
std::string ffmpegErrorText(int status);
// Throws ChunkFFmpegError when status < 0; returns it otherwise.
int checkFFmpeg(int status, const char* call);

// ---------------------------------------------------------------------------
// Progress and FFmpeg's log

// (percentage 0...100, file, message), each optional.
using FrameSupportProgress =
    std::function<void(std::optional<int> percent, std::optional<std::filesystem::path> url,
                       std::optional<std::string> message)>;

// FFmpeg's log level and receiver are process-wide. Each operation holds one
// of these while it lives: it sets the level to warning and, given a
// callback, makes that the receiver of FFmpeg's lines (the latest live one
// wins). The receiver is called under a lock, and an operation's receiver
// is removed when the operation ends, so no line reaches a finished task;
// the one before it receives again (a chunker after its verifier ended).
class FFmpegLogForwarding {
public:
    explicit FFmpegLogForwarding(const FrameSupportProgress& onProgress);
    ~FFmpegLogForwarding();
    FFmpegLogForwarding(const FFmpegLogForwarding&) = delete;
    FFmpegLogForwarding& operator=(const FFmpegLogForwarding&) = delete;

private:
    std::uint64_t token_ = 0;
};

// Given to av_log_set_callback: lines at the current level or more severe go
// to the receiver without their line break, formatted with the component
// prefix; without a receiver the process's log takes them (ffmpegLogToQt).
void ffmpegLogCallback(void* context, int level, const char* format, va_list arguments);

// ---------------------------------------------------------------------------
// Colour

// The stream's ICC profile side data (FFmpeg reports size 0 when there is
// none) and the colour id it gives.
struct StreamColor {
    const std::uint8_t* iccProfile = nullptr;  // owned by the stream
    std::int32_t iccProfileSize = 0;           // 0 when absent or invalid
    std::string colorId;                       // digest, "p3d65" or empty
};
// Throws FrameSupportError from getIccProfileSha1.
StreamColor streamColor(const AVStream* stream);

// The size when the profile's own big-endian size field is at least 128 and
// not above `size`, else 0.
std::int32_t validateIccProfileSize(const std::uint8_t* profile, std::int32_t size);
// Eight lowercase hex digits of the profile's SHA-1. Throws
// FrameSupportError invalidRecording "ICC profile is invalid" without bytes.
std::string getIccProfileSha1(const std::uint8_t* profile, std::int32_t size);

inline constexpr char p3d65ColorId[] = "p3d65";

// The muxer options of a chunk movie: ICC row when a profile is attached,
// else the P3 row for "p3d65", else the plain row. The track keeps the time
// scale 600 through "video_track_timescale" (Debian's FFmpeg has no
// "allow_small_timescale").
enum class ChunkColorRow { icc, p3d65, plain };
AVDictionary* chunkMuxerOptions(ChunkColorRow row);

// ---------------------------------------------------------------------------
// Small helpers

// "%02hhx " per byte of bytes[first ..< first + count].
std::string printHex(const std::uint8_t* bytes, std::size_t first, std::size_t count);
// value * 1e6 / timescale in double precision, halves away from zero; 0 for
// timescale 0.
std::int64_t microseconds(std::int64_t value, std::int32_t timescale);
// True for an existing directory.
bool isDirectory(const std::filesystem::path& path);
// The smallest integer not below n / parts, at least 1.
std::int64_t progressStep(std::int64_t n, std::int64_t parts);
// done * 100 / n, halves away from zero.
int percentage(std::int64_t done, std::int64_t n);

// Owners of FFmpeg objects.
struct InputContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContext = std::unique_ptr<AVFormatContext, InputContextDeleter>;
struct OutputContextDeleter {
    void operator()(AVFormatContext* context) const;
};
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
struct CodecParametersDeleter {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using CodecParameters = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

// Opens a movie for reading and reads its stream information.
InputContext openInputMovie(const std::filesystem::path& path);
// A new packet; throws on allocation failure.
Packet allocatePacket();

// The output of a chunk or rebuilt movie: a MOV muxer on `path` with one
// stream of `parameters` at time base 1/600, the ICC profile attached when
// `iccProfileSize` >= 1, else primaries 12 for "p3d65", then the header with
// the matching muxer options.
OutputContext createChunkOutput(const std::filesystem::path& path, const AVCodecParameters* parameters,
                                const std::uint8_t* iccProfile, std::int32_t iccProfileSize,
                                const std::string& colorId);
// Flush, trailer, flushes of muxer and I/O, then close.
void finishChunkOutput(OutputContext& output);

}  // namespace mnemix

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/DispatchQueue.h"
#include "recorder/EncodedSample.h"
#include "recorder/EncoderSettings.h"
#include "recorder/Frame.h"

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct SwsContext;
struct AVBufferRef;
struct AVPacket;
}

namespace mnemix {

class FrameCompressorError : public std::runtime_error {
public:
    enum class Code { compressionError, closed };
    FrameCompressorError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    static FrameCompressorError compressionError(const std::string& message) {
        return {Code::compressionError, message};
    }
    static FrameCompressorError closed() { return {Code::closed, "closed"}; }
    Code code() const { return code_; }

private:
    Code code_;
};

// Receiver of the compressed samples; `sample` is empty for a frame the
// encoder dropped.
class FrameCompressorDelegate {
public:
    virtual ~FrameCompressorDelegate() = default;
    virtual void write(const std::optional<EncodedSample>& sampleBuffer) = 0;
};

// One video encoder the system offers, as libavcodec lists it.
struct EncoderInfo {
    std::uint32_t codecType = 0;  // 'hvc1' or 'avc1'
    std::string encoderID;        // libavcodec's encoder name, "libx264"
    std::string encoderName;      // its long name
    bool isHardwareAccelerated = false;
    std::optional<int> instanceLimit;  // none: no known limit
};

// Throws FrameCompressorError::compressionError with
// "status=<n> called from <function> <file>:<line>" when `status` is negative
// (an FFmpeg error).
void checkOSStatus(int status, const char* file = __builtin_FILE(),
                   const char* function = __builtin_FUNCTION(), int line = __builtin_LINE());

// One encoding session for one rendition: hardware HEVC or H.264 through
// VAAPI when a device opens, else the software encoder of the rendition's
// settings (libx264 or libx265, EncoderSettings). Each frame is converted
// from BGRA once, to full-size 4:2:0 planes that every rendition scales
// to its size (libyuv); odd sizes (4:4:4) and the hardware's NV12 are
// converted and scaled with libswscale. The
// session runs with zero latency (no B-frames, no look-ahead), so each frame
// comes out as one sample during its own compress() call and a flush never
// has to end the stream.
class FrameCompressor {
public:
    // Called on the main thread when the encoder fails in a way the recorder
    // cannot go on from; the recorder process installs its close-and-exit.
    static std::function<void()>& closeRecorderAndTermiate();

    // Throws FrameCompressorError::compressionError when no session opens.
    FrameCompressor(int width, int height, const std::string& colorSpace,
                    EncoderSettings settings = EncoderSettings::uniform());
    ~FrameCompressor();
    FrameCompressor(const FrameCompressor&) = delete;
    FrameCompressor& operator=(const FrameCompressor&) = delete;

    // Encodes the frame at time framesReceivedCount (timescale 60), or at
    // `presentationIndex` when given (the writer group passes its frame
    // index so that a frame failed here cannot shift the later ones).
    // Throws closed or compressionError; a failure does not use up a time.
    void compress(const Frame& frame, std::optional<std::int64_t> presentationIndex = std::nullopt);
    // Returns when every frame given so far has reached the delegate.
    void flush();
    // Ends the session; a second close throws closed.
    void close();

    // `"key" = value;` lines of the session's options, sorted by key.
    std::string compressorInfo() const;
    // The session's options and their current values.
    std::vector<std::pair<std::string, std::string>> supportedProperties() const;

    // The encoder's output step; `status` < 0 is an encoder failure, which
    // ends the recorder. A null packet with status 0 is a dropped frame.
    void didCompress(int status, const AVPacket* packet);

    // Every video encoder libavcodec offers for HEVC and H.264, read once.
    static const std::vector<EncoderInfo>& encoderList();
    // A text dump of encoderList() for the recording folder.
    static std::string encoderListDescription();
    // The hardware encoder to use for the size: (codec, encoder id), or none.
    static std::optional<std::pair<std::uint32_t, std::string>> selectEncoder(int width, int height);
    // Whether "LIMIT_HW" keeps a rendition of this width off the hardware.
    static bool hardwareDisabled(int width, bool limitHW);
    // A user-default Boolean, else the environment variable equal to "true".
    static bool setting(const char* name);

    void setDelegate(FrameCompressorDelegate* delegate);
    std::uint32_t codec() const { return codec_; }
    bool usesHW() const { return usesHW_; }
    bool closed() const;
    const std::string& compressorId() const { return compressorId_; }
    std::int64_t framesReceivedCount() const;
    std::int64_t framesCompressedCount() const;
    // Pictures of the process's renditions encoded again as converted for
    // the frame before, whose screen was the same; none with the setting
    // "convertUnchangedFrames", which converts every frame as before.
    static std::int64_t reusedPicturesCount();
    std::string description() const;
    // The encoder's parameter sets (VPS/SPS/PPS or SPS/PPS), without start codes.
    std::vector<std::vector<std::uint8_t>> parameterSets() const;

private:
    struct Session;
    void openSession(const std::optional<std::string>& encoderID);
    void drain(bool endOfStream);
    // BGRA to the session's picture: Display P3, conversion, scaling.
    void convert(const QImage& buffer, Session& s);
    void fail(const std::string& message);

    DispatchQueue syncQueue_{"FrameCompressorSync"};
    std::uint32_t codec_ = EncodedSample::subTypeH264;
    int width_;
    int height_;
    std::string colorSpace_;
    EncoderSettings settings_;
    bool usesHW_ = false;
    std::string compressorId_;
    bool p3_ = false;
    bool scaleFromHalf_ = true;
    bool frameDebug_ = false;
    bool reuseUnchangedPicture_ = true;
    bool eachRenditionConverts_ = false;

    // Guards the session, the counters it feeds and `closed_`: compress,
    // flush and close come from different threads.
    mutable std::mutex mutex_;
    std::unique_ptr<Session> session_;
    bool closed_ = false;
    std::atomic<std::int64_t> framesReceivedCount_{0};
    // The screen the session's picture was converted from (shares its bytes).
    QImage pictureSource_;
    std::int64_t framesCompressedCount_ = 0;  // changed inside syncQueue_
    FrameCompressorDelegate* delegate_ = nullptr;
    std::vector<std::vector<std::uint8_t>> parameterSets_;
};

}  // namespace mnemix

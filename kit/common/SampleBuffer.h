#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/MediaTime.h"

extern "C" {
struct AVPacket;
struct AVCodecParameters;
}

namespace mnemix {

// The timing of the samples of a buffer.
struct SampleTimingInfo {
    CMTime duration;
    CMTime presentationTimeStamp;
    CMTime decodeTimeStamp;

    bool operator==(const SampleTimingInfo&) const = default;

    // "<presentation> <decoding> <duration>", each through CMTime::asSeconds.
    std::string debugStr() const;
};

// What a compressed video stream holds: codec as a four-character code
// (most significant byte first, 'hvc1' = 0x68766331) and picture size.
struct FormatDescription {
    std::uint32_t mediaSubType = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    // From a demuxed or encoded stream; the codec tag when the container gave
    // one, else the usual tag of the codec.
    static FormatDescription fromCodecParameters(const AVCodecParameters& parameters);

    // "<code>_<width>x<height>", for example "hvc1_1920x1080".
    std::string debugStr() const;
};

struct AVPacketDeleter {
    void operator()(AVPacket* packet) const;
};
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;

// A compressed media sample: an owned packet with its time base, the number of
// samples it carries and the stream's format. A packet without the key flag is
// "not sync"; one with the discard flag is "do not display".
class SampleBuffer {
public:
    // An invalid buffer: no packet.
    SampleBuffer() = default;
    SampleBuffer(AVPacketPtr packet, std::int32_t timescale, int numSamples = 1,
                 std::optional<FormatDescription> formatDescription = std::nullopt);

    SampleBuffer(SampleBuffer&&) noexcept = default;
    SampleBuffer& operator=(SampleBuffer&&) noexcept = default;
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    bool isValid() const { return packet_ != nullptr; }
    const AVPacket* packet() const { return packet_.get(); }
    std::int32_t timescale() const { return timescale_; }
    int numSamples() const { return isValid() ? numSamples_ : 0; }
    std::int64_t totalSampleSize() const;
    const std::optional<FormatDescription>& formatDescription() const { return format_; }

    CMTime presentationTimeStamp() const;
    CMTime decodeTimeStamp() const;
    CMTime duration() const;

    // One entry that holds for all samples; empty for an invalid buffer or a
    // packet without any time.
    std::vector<SampleTimingInfo> timings() const;

    // A buffer sharing this one's data (reference counted) with `timing` for
    // all its samples; none for an invalid buffer or when the data cannot be
    // shared. Times of another timescale than the duration's are rescaled.
    std::optional<SampleBuffer> copyWithTiming(const SampleTimingInfo& timing) const;

    // Without attachments (no packet) a sample counts as a key frame.
    bool isKeyFrame() const;
    bool doNotDisplay() const;

    // The shape of a frame our recorder writes: one sample with data, lasting
    // 10 ticks at timescale 600.
    bool validForT52() const;

    // "<* or blank> <pts> <dts> <duration>  <size> <format or ?>".
    std::string debugStr() const;

private:
    AVPacketPtr packet_;
    std::int32_t timescale_ = 0;
    int numSamples_ = 0;
    std::optional<FormatDescription> format_;
};

// A new empty packet holding a copy of `size` bytes; null when out of memory.
AVPacketPtr makePacket(const std::uint8_t* data, int size);

}  // namespace mnemix

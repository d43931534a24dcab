#include "common/SampleBuffer.h"

#include "common/FourCharCode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

#include <fmt/format.h>

#include <cstring>

namespace mnemix {

namespace {

CMTime fromPacketTime(std::int64_t value, std::int32_t timescale) {
    if (value == AV_NOPTS_VALUE || timescale <= 0) return CMTime::invalid();
    return CMTime::make(value, timescale);
}

std::int64_t toTimescale(const CMTime& time, std::int32_t timescale) {
    if (time.timescale == timescale) return time.value;
    return av_rescale_q(time.value, AVRational{1, time.timescale}, AVRational{1, timescale});
}

}  // namespace

std::string SampleTimingInfo::debugStr() const {
    return fmt::format("{} {} {}", presentationTimeStamp.asSeconds(), decodeTimeStamp.asSeconds(),
                       duration.asSeconds());
}

FormatDescription FormatDescription::fromCodecParameters(const AVCodecParameters& parameters) {
    FormatDescription format;
    format.width = parameters.width;
    format.height = parameters.height;
    // FFmpeg keeps tags with the first letter in the lowest byte.
    const std::uint32_t tag = parameters.codec_tag;
    if (tag != 0) {
        format.mediaSubType =
            ((tag & 0xff) << 24) | ((tag & 0xff00) << 8) | ((tag >> 8) & 0xff00) | (tag >> 24);
    } else {
        switch (parameters.codec_id) {
            case AV_CODEC_ID_HEVC:
                format.mediaSubType = 0x68766331;  // hvc1
                break;
            case AV_CODEC_ID_H264:
                format.mediaSubType = 0x61766331;  // avc1
                break;
            case AV_CODEC_ID_AV1:
                format.mediaSubType = 0x61763031;  // av01
                break;
            default:
                break;
        }
    }
    return format;
}

std::string FormatDescription::debugStr() const {
    return fmt::format("{}_{}x{}", fourCharCodeString(mediaSubType), width, height);
}

void AVPacketDeleter::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}

AVPacketPtr makePacket(const std::uint8_t* data, int size) {
    AVPacketPtr packet(av_packet_alloc());
    if (!packet) return nullptr;
    if (size > 0) {
        if (av_new_packet(packet.get(), size) < 0) return nullptr;
        if (data) std::memcpy(packet->data, data, size_t(size));
    }
    return packet;
}

SampleBuffer::SampleBuffer(AVPacketPtr packet, std::int32_t timescale, int numSamples,
                           std::optional<FormatDescription> formatDescription)
    : packet_(std::move(packet)),
      timescale_(timescale),
      numSamples_(numSamples),
      format_(formatDescription) {}

std::int64_t SampleBuffer::totalSampleSize() const {
    return packet_ ? packet_->size : 0;
}

CMTime SampleBuffer::presentationTimeStamp() const {
    return packet_ ? fromPacketTime(packet_->pts, timescale_) : CMTime::invalid();
}

CMTime SampleBuffer::decodeTimeStamp() const {
    return packet_ ? fromPacketTime(packet_->dts, timescale_) : CMTime::invalid();
}

CMTime SampleBuffer::duration() const {
    // FFmpeg marks an unknown duration with 0.
    if (!packet_ || packet_->duration == 0) return CMTime::invalid();
    return fromPacketTime(packet_->duration, timescale_);
}

std::vector<SampleTimingInfo> SampleBuffer::timings() const {
    SampleTimingInfo timing{duration(), presentationTimeStamp(), decodeTimeStamp()};
    if (!timing.duration.isValid() && !timing.presentationTimeStamp.isValid() &&
        !timing.decodeTimeStamp.isValid())
        return {};
    return {timing};
}

std::optional<SampleBuffer> SampleBuffer::copyWithTiming(const SampleTimingInfo& timing) const {
    if (!packet_) return std::nullopt;
    AVPacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), packet_.get()) < 0) return std::nullopt;

    std::int32_t timescale = timescale_;
    for (const CMTime* time : {&timing.duration, &timing.presentationTimeStamp, &timing.decodeTimeStamp}) {
        if (time->isNumeric()) {
            timescale = time->timescale;
            break;
        }
    }
    copy->duration = timing.duration.isNumeric() ? toTimescale(timing.duration, timescale) : 0;
    copy->pts = timing.presentationTimeStamp.isNumeric()
                    ? toTimescale(timing.presentationTimeStamp, timescale)
                    : AV_NOPTS_VALUE;
    copy->dts =
        timing.decodeTimeStamp.isNumeric() ? toTimescale(timing.decodeTimeStamp, timescale) : AV_NOPTS_VALUE;
    if (timescale > 0) copy->time_base = AVRational{1, timescale};
    return SampleBuffer(std::move(copy), timescale, numSamples_, format_);
}

bool SampleBuffer::isKeyFrame() const {
    return !packet_ || (packet_->flags & AV_PKT_FLAG_KEY) != 0;
}

bool SampleBuffer::doNotDisplay() const {
    return packet_ && (packet_->flags & AV_PKT_FLAG_DISCARD) != 0;
}

bool SampleBuffer::validForT52() const {
    if (!isValid() || totalSampleSize() <= 0 || numSamples() != 1) return false;
    const CMTime d = duration();
    return d.value == 10 && d.timescale == 600;
}

std::string SampleBuffer::debugStr() const {
    return fmt::format("{} {} {} {}  {} {}", isKeyFrame() ? "*" : " ", presentationTimeStamp().asSeconds(),
                       decodeTimeStamp().asSeconds(), duration().asSeconds(), totalSampleSize(),
                       format_ ? format_->debugStr() : "?");
}

}  // namespace mnemix

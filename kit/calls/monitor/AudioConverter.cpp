#include "calls/monitor/AudioConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <stdexcept>
#include <vector>

namespace mnemix {

AudioConverter::AudioConverter(AudioFormat from, AudioFormat to) : from_(from), to_(to) {
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, from.channelCount);
    av_channel_layout_default(&outLayout, to.channelCount);
    const int made =
        swr_alloc_set_opts2(&context_, &outLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(to.sampleRate),
                            &inLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(from.sampleRate), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (made < 0 || !context_ || swr_init(context_) < 0) {
        swr_free(&context_);
        throw std::runtime_error("cannot convert the audio format");
    }
}

AudioConverter::~AudioConverter() {
    swr_free(&context_);
}

bool AudioConverter::convert(const PcmBuffer& in, PcmBuffer& out) {
    std::vector<const std::uint8_t*> inPlanes;
    for (int c = 0; c < in.format().channelCount; ++c)
        inPlanes.push_back(reinterpret_cast<const std::uint8_t*>(in.channel(c)));
    std::vector<std::uint8_t*> outPlanes;
    for (int c = 0; c < out.format().channelCount; ++c)
        outPlanes.push_back(reinterpret_cast<std::uint8_t*>(out.channel(c)));
    const int produced = swr_convert(context_, outPlanes.data(), static_cast<int>(out.frameCapacity()),
                                     inPlanes.data(), static_cast<int>(in.frameLength()));
    if (produced < 0) return false;
    out.setFrameLength(static_cast<std::size_t>(produced));
    return true;
}

}  // namespace mnemix

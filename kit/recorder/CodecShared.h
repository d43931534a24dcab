#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mnemix {

// The compressor's and the movie writer's common codec clock.
inline constexpr AVRational codecTimeBase{1, 60};

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace mnemix

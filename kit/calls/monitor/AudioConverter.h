#pragma once

#include <memory>

#include "calls/transcription/PcmBuffer.h"

struct SwrContext;

namespace mnemix {

// Converts a stream of buffers from one float format to another (rate and
// channel count), keeping the resampler's state between buffers.
class AudioConverter {
public:
    // Throws std::runtime_error when the conversion cannot be set up.
    AudioConverter(AudioFormat from, AudioFormat to);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // Converts into `out` up to its capacity and sets its frame length; what
    // does not fit comes with the next call. False on a conversion error.
    bool convert(const PcmBuffer& in, PcmBuffer& out);

private:
    AudioFormat from_;
    AudioFormat to_;
    SwrContext* context_ = nullptr;
};

}  // namespace mnemix

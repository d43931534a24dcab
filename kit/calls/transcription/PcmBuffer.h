#pragma once

#include <cstddef>
#include <vector>

namespace mnemix {

// Audio of float samples, one plane per channel (non-interleaved).
struct AudioFormat {
    double sampleRate = 16000;
    int channelCount = 1;
    bool operator==(const AudioFormat&) const = default;
};

// The working format of call recording and dictation: 16 kHz mono float.
inline constexpr AudioFormat workingAudioFormat{16000, 1};

class PcmBuffer {
public:
    PcmBuffer(AudioFormat format, std::size_t frameCapacity)
        : format_(format),
          capacity_(frameCapacity),
          planes_(static_cast<std::size_t>(format.channelCount), std::vector<float>(frameCapacity)) {}

    const AudioFormat& format() const { return format_; }
    std::size_t frameCapacity() const { return capacity_; }
    std::size_t frameLength() const { return length_; }
    // Clamped to the capacity.
    void setFrameLength(std::size_t frames) { length_ = frames < capacity_ ? frames : capacity_; }
    float* channel(int c) { return planes_[static_cast<std::size_t>(c)].data(); }
    const float* channel(int c) const { return planes_[static_cast<std::size_t>(c)].data(); }

private:
    AudioFormat format_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    std::vector<std::vector<float>> planes_;
};

}  // namespace mnemix

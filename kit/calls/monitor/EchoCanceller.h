#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mnemix {

// The mobile echo canceller of WebRTC at 16 kHz in blocks of 160 samples,
// with its reused sample lists. Not thread-safe: the call recorder uses one
// only on its serial "ai.t52.aecQueue".
class EchoCanceller {
public:
    static constexpr std::size_t blockSize = 160;
    // The sound card's delay the canceller is told of. It only searches for
    // the echo behind that point: 100 ms missed every echo shorter than
    // that (a 40 ms one lost only 13 dB), while 20 ms keeps echoes from 10
    // to 250 ms at least 26 dB down.
    static constexpr std::int16_t msInSndCardBuf = 20;

    EchoCanceller() = default;
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // A new instance (16000 Hz, no comfort noise, echo mode 3); frees one
    // made before.
    void createInstance();
    void freeInstance();

    // The far end (what the loudspeaker plays). Converted even without an
    // instance; buffered only with one.
    void bufferFarEnd(const float* samples, std::size_t frames);
    // Cleans `frames` near-end samples in place; without an instance they
    // stay as they are. Returns the number of canceller blocks processed.
    std::size_t processNearEnd(float* samples, std::size_t frames);

    // Blocks for `frames` samples, the last one padded with zeros.
    static std::size_t blocks(std::size_t frames) { return (frames + blockSize - 1) / blockSize; }
    // Frames of a converted buffer: frames x 16000 / rate, truncated.
    static std::size_t convertedCapacity(std::size_t frames, double sampleRate);

private:
    // Multiplies by 32767 and rounds into `into`, zero-padding to whole blocks.
    void toInt16(const float* samples, std::size_t frames, std::vector<std::int16_t>& into);
    static void grow(std::vector<std::int16_t>& list, std::size_t size);

    void* instance_ = nullptr;
    std::vector<std::int16_t> playerAECBuffer_ = std::vector<std::int16_t>(320);
    std::vector<std::int16_t> micAECBuffer_ = std::vector<std::int16_t>(1600);
    std::vector<std::int16_t> aecOutBuffer_ = std::vector<std::int16_t>(160);
    std::vector<float> scalingBuffer_ = std::vector<float>(1600);
};

}  // namespace mnemix

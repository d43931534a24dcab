#include "calls/monitor/EchoCanceller.h"

#include <cmath>
#include <utility>

// The Debian package ships the library but not this part of its headers;
// these are the C entry points of its mobile echo canceller.
extern "C" {
struct AecmConfig {
    std::int16_t cngMode;
    std::int16_t echoMode;
};
void* WebRtcAecm_Create();
void WebRtcAecm_Free(void* aecmInst);
std::int32_t WebRtcAecm_Init(void* aecmInst, std::int32_t sampFreq);
std::int32_t WebRtcAecm_set_config(void* aecmInst, AecmConfig config);
std::int32_t WebRtcAecm_BufferFarend(void* aecmInst, const std::int16_t* farend, std::size_t nrOfSamples);
std::int32_t WebRtcAecm_Process(void* aecmInst, const std::int16_t* nearendNoisy,
                                const std::int16_t* nearendClean, std::int16_t* out, std::size_t nrOfSamples,
                                std::int16_t msInSndCardBuf);
}

namespace mnemix {

EchoCanceller::~EchoCanceller() {
    freeInstance();
}

void EchoCanceller::createInstance() {
    freeInstance();
    instance_ = WebRtcAecm_Create();
    if (!instance_) return;
    WebRtcAecm_Init(instance_, 16000);
    WebRtcAecm_set_config(instance_, AecmConfig{0, 3});
}

void EchoCanceller::freeInstance() {
    if (instance_) WebRtcAecm_Free(std::exchange(instance_, nullptr));
}

std::size_t EchoCanceller::convertedCapacity(std::size_t frames, double sampleRate) {
    if (sampleRate <= 0) return 0;
    return static_cast<std::size_t>(static_cast<double>(frames) * 16000.0 / sampleRate);
}

void EchoCanceller::grow(std::vector<std::int16_t>& list, std::size_t size) {
    if (list.size() < size) list.resize(size, 0);
}

void EchoCanceller::toInt16(const float* samples, std::size_t frames, std::vector<std::int16_t>& into) {
    const std::size_t padded = blocks(frames) * blockSize;
    grow(into, padded);
    if (scalingBuffer_.size() < padded) scalingBuffer_.resize(padded, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) scalingBuffer_[i] = samples[i] * 32767.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = std::nearbyint(scalingBuffer_[i]);
        into[i] = static_cast<std::int16_t>(v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v));
    }
    for (std::size_t i = frames; i < padded; ++i) into[i] = 0;
}

void EchoCanceller::bufferFarEnd(const float* samples, std::size_t frames) {
    toInt16(samples, frames, playerAECBuffer_);
    if (!instance_ || frames == 0) return;
    for (std::size_t k = 0; k < blocks(frames); ++k)
        WebRtcAecm_BufferFarend(instance_, playerAECBuffer_.data() + k * blockSize, blockSize);
}

std::size_t EchoCanceller::processNearEnd(float* samples, std::size_t frames) {
    toInt16(samples, frames, micAECBuffer_);
    if (!instance_ || frames == 0) return 0;
    const std::size_t n = blocks(frames);
    for (std::size_t k = 0; k < n; ++k) {
        WebRtcAecm_Process(instance_, micAECBuffer_.data() + k * blockSize, nullptr, aecOutBuffer_.data(),
                           blockSize, msInSndCardBuf);
        // The zeros that filled the last block are not written back.
        for (std::size_t i = 0; i < blockSize && k * blockSize + i < frames; ++i)
            samples[k * blockSize + i] = static_cast<float>(aecOutBuffer_[i]) / 32767.0f;
    }
    return n;
}

}  // namespace mnemix

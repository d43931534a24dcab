#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "calls/transcription/SpeechEngines.h"
#include "calls/transcription/SpeechRecognizer.h"

namespace mnemix {

// Whether somebody speaks in a running stream: the voice model looks at up
// to 1 s of collected audio at most once a second; the answer in between is
// the last decision. The model runs under the lock on the caller's thread.
class StreamVoiceDetector : public AudioStreamVAD {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t minSamples = 512;
    static constexpr std::size_t maxSamples = 16000;

    explicit StreamVoiceDetector(std::unique_ptr<VadEngine> engine, Clock clock = std::chrono::steady_clock::now);

    bool processBuffer(const PcmBuffer& buffer, bool isMic) override;
    void reset();

private:
    std::unique_ptr<VadEngine> engine_;
    Clock clock_;
    std::mutex lock_;
    std::vector<float> sampleBuffer_;
    std::atomic<bool> voiceDetected_{false};  // written under the lock, read without it
    std::optional<std::chrono::steady_clock::time_point> lastDetectionTime_;
    const std::chrono::duration<double> detectionInterval_{1.0};
};

}  // namespace mnemix

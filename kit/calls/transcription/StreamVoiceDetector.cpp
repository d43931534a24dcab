#include "calls/transcription/StreamVoiceDetector.h"

#include <algorithm>
#include <numeric>

namespace mnemix {

StreamVoiceDetector::StreamVoiceDetector(std::unique_ptr<VadEngine> engine, Clock clock)
    : engine_(std::move(engine)), clock_(std::move(clock)) {
    sampleBuffer_.reserve(maxSamples);
}

bool StreamVoiceDetector::processBuffer(const PcmBuffer& buffer, bool /*isMic*/) {
    if (buffer.format().channelCount < 1 || buffer.frameLength() == 0) return voiceDetected_;
    std::lock_guard lock(lock_);
    if (sampleBuffer_.size() < maxSamples) {
        const std::size_t take = std::min(maxSamples - sampleBuffer_.size(), buffer.frameLength());
        sampleBuffer_.insert(sampleBuffer_.end(), buffer.channel(0), buffer.channel(0) + take);
    }
    const auto now = clock_();
    const bool due = !lastDetectionTime_ || now - *lastDetectionTime_ >= detectionInterval_;
    if (sampleBuffer_.size() >= minSamples && due) {
        lastDetectionTime_ = now;
        const auto probabilities = engine_->probabilities(sampleBuffer_.data(), static_cast<int>(sampleBuffer_.size()));
        if (probabilities) {
            if (probabilities->empty()) {
                voiceDetected_ = false;
                return false;  // the samples stay for the next run
            }
            const double mean = std::accumulate(probabilities->begin(), probabilities->end(), 0.0) /
                                static_cast<double>(probabilities->size());
            voiceDetected_ = mean > 0.5;
        } else {
            voiceDetected_ = false;
        }
        sampleBuffer_.clear();
    }
    return voiceDetected_;
}

void StreamVoiceDetector::reset() {
    std::lock_guard lock(lock_);
    sampleBuffer_.clear();
    voiceDetected_ = false;
    lastDetectionTime_.reset();
}

}  // namespace mnemix

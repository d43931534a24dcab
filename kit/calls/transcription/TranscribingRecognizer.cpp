#include "calls/transcription/TranscribingRecognizer.h"

namespace mnemix {

std::shared_ptr<TranscribingRecognizer> TranscribingRecognizer::make(
    std::unique_ptr<AsrEngine> asr, std::unique_ptr<VadEngine> vad, Mode mode,
    std::optional<double> silenceWarningDuration, bool debugAudio, std::weak_ptr<SpeechRecognizerDelegate> delegate,
    std::shared_ptr<ZoomSpeakerDetector> speakerDetector) {
    auto core = std::make_unique<SpeechRecognizerCore>(
        std::move(asr), std::move(vad), mode, silenceWarningDuration, debugAudio, std::move(delegate),
        [detector = speakerDetector] { return detector->speaker(); });
    speakerDetector->start();
    return std::make_shared<TranscribingRecognizer>(std::move(core), std::move(speakerDetector));
}

TranscribingRecognizer::TranscribingRecognizer(std::unique_ptr<SpeechRecognizerCore> core,
                                               std::shared_ptr<ZoomSpeakerDetector> detector)
    : speakerDetector_(std::move(detector)), core_(std::move(core)) {}

void TranscribingRecognizer::addAudio(std::shared_ptr<const PcmBuffer> buffer, Date endTimestamp) {
    if (!buffer) return;
    queue_.async([this, buffer = std::move(buffer), endTimestamp] { core_->addAudio(*buffer, endTimestamp); });
}

void TranscribingRecognizer::setMicrophoneVoiceDetected(bool detected) {
    speakerDetector_->setMicrophoneVoiceDetected(detected);
}

void TranscribingRecognizer::setSystemAudioVoiceDetected(bool detected) {
    speakerDetector_->setSystemAudioVoiceDetected(detected);
}

void TranscribingRecognizer::setLanguage(Language language) {
    queue_.async([this, language] { core_->setLanguage(language); });
}

void TranscribingRecognizer::setDebugAudioEnabled(bool enabled) {
    queue_.async([this, enabled] { core_->setDebugAudioEnabled(enabled); });
}

void TranscribingRecognizer::setSilenceWarningDuration(std::optional<double> seconds) {
    queue_.async([this, seconds] { core_->setSilenceWarningDuration(seconds); });
}

void TranscribingRecognizer::updateHostInfo(std::optional<std::string> host) {
    speakerDetector_->updateHostInfo(std::move(host));
}

}  // namespace mnemix

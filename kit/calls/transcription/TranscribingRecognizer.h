#pragma once

#include <memory>

#include "calls/transcription/SpeechRecognizerCore.h"
#include "calls/transcription/ZoomSpeakerDetector.h"
#include "common/DispatchQueue.h"

namespace mnemix {

// The speech recognizer the factory hands out: its work runs in call order
// on one serial queue ("SpeechRecognizer"); it owns the active-speaker
// detector, started with it.
class TranscribingRecognizer : public SpeechRecognizer {
public:
    static std::shared_ptr<TranscribingRecognizer> make(
        std::unique_ptr<AsrEngine> asr, std::unique_ptr<VadEngine> vad, Mode mode,
        std::optional<double> silenceWarningDuration, bool debugAudio, std::weak_ptr<SpeechRecognizerDelegate> delegate,
        std::shared_ptr<ZoomSpeakerDetector> speakerDetector = std::make_shared<ZoomSpeakerDetector>());

    void addAudio(std::shared_ptr<const PcmBuffer> buffer, Date endTimestamp) override;
    void setMicrophoneVoiceDetected(bool detected) override;
    void setSystemAudioVoiceDetected(bool detected) override;
    void setLanguage(Language language) override;
    void setDebugAudioEnabled(bool enabled) override;
    void setSilenceWarningDuration(std::optional<double> seconds) override;
    void updateHostInfo(std::optional<std::string> host) override;

    TranscribingRecognizer(std::unique_ptr<SpeechRecognizerCore> core, std::shared_ptr<ZoomSpeakerDetector> detector);

private:
    std::shared_ptr<ZoomSpeakerDetector> speakerDetector_;
    std::unique_ptr<SpeechRecognizerCore> core_;  // queue only
    DispatchQueue queue_{"SpeechRecognizer"};     // drained before the core goes
};

}  // namespace mnemix

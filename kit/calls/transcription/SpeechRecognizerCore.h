#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/transcription/SpeechEngines.h"
#include "calls/transcription/SpeechRecognizer.h"
#include "common/DispatchQueue.h"

namespace mnemix {

// The recognizer's work on its own thread: buffers 16 kHz audio, looks for
// speech every processFrequency samples, transcribes each stretch and
// reports segments and long silences. Not thread-safe: SpeechRecognizer
// runs it on one serial queue; tests call it directly.
class SpeechRecognizerCore {
public:
    // The current speaker's name for new segments.
    using SpeakerSource = std::function<std::optional<std::string>()>;
    // Diagnostic lines ("FORCE 30s TRANSCRIPTION", ...).
    using LinePrinter = std::function<void(const std::string&)>;

    static constexpr int windowSamples = 480000;  // 30 s
    static constexpr int speechPadSamples = 3200;
    static constexpr int silenceContextSamples = 1600;

    SpeechRecognizerCore(std::unique_ptr<AsrEngine> asr, std::unique_ptr<VadEngine> vad, SpeechRecognizer::Mode mode,
                         std::optional<double> silenceWarningDuration, bool debugAudio,
                         std::weak_ptr<SpeechRecognizerDelegate> delegate, SpeakerSource speaker,
                         LinePrinter print = printToStdout);
    ~SpeechRecognizerCore();
    SpeechRecognizerCore(const SpeechRecognizerCore&) = delete;
    SpeechRecognizerCore& operator=(const SpeechRecognizerCore&) = delete;

    void addAudio(const PcmBuffer& buffer, Date endTimestamp);
    void setLanguage(SpeechRecognizer::Language language) { language_ = language; }
    void setSilenceWarningDuration(std::optional<double> seconds) { silenceWarningDuration_ = seconds; }
    void setDebugAudioEnabled(bool enabled) { debugAudio_ = enabled; }

    static void printToStdout(const std::string& line);

private:
    enum class VADStatus { silence, speech };

    void runVoiceActivityPass(int count, std::int64_t baseSample);
    std::vector<SpeechRecognizer::CompletedSegment> transcribe(int start, int count, std::int64_t baseSample,
                                                               bool isFinal);
    void deliver(const std::vector<SpeechRecognizer::CompletedSegment>& segments);
    void trim(int consumed);
    Date dateOfSample(std::int64_t sample) const;
    void writeDebugAudio(const float* samples, int count, Date start);

    std::unique_ptr<AsrEngine> asr_;
    std::unique_ptr<VadEngine> vad_;
    std::weak_ptr<SpeechRecognizerDelegate> delegate_;
    SpeakerSource speaker_;
    LinePrinter print_;

    const int minSilenceDurationMs_ = 30;
    int processFrequency_ = 24000;
    SpeechRecognizer::Language language_ = englishLanguage;
    SpeechRecognizer::Mode mode_;
    std::vector<float> incomingBuffer_;
    int incomingBufferOffset_ = 0;
    std::int64_t absoluteSampleOffset_ = 0;
    std::int64_t anchorSample_ = 0;
    Date anchorDate_;
    std::vector<float> vadBuffer_;
    int samplesSinceLastVAD_ = 0;
    VADStatus vadStatus_ = VADStatus::silence;
    std::vector<std::int32_t> lastSegmentTokens_;
    std::optional<double> silenceWarningDuration_;
    std::int64_t samplesSinceLastVoiceDetected_ = 0;
    std::optional<std::string> currentSpeaker_;
    bool debugAudio_ = false;
    // Debug files are written behind the pass; drained when the core goes.
    std::unique_ptr<DispatchQueue> debugWrites_;
};

// "HH-mm-ss.m4a" of the date in local time.
std::string debugAudioFileName(Date date);

}  // namespace mnemix

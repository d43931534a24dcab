#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/core/ChangeStream.h"
#include "calls/monitor/AudioEngine.h"
#include "calls/monitor/EchoCanceller.h"
#include "calls/monitor/Microphone.h"
#include "calls/monitor/ProcessRecorder.h"
#include "calls/transcription/SpeechRecognizer.h"
#include "common/Atomic.h"
#include "common/DispatchQueue.h"

namespace mnemix {

namespace sql {
class DatabasePool;
}

class AudioConverter;
class AudioWriter;

class CallRecorderDelegate {
public:
    virtual ~CallRecorderDelegate() = default;
    virtual void silenceDetectedWarning() = 0;
};

// Records one call: the microphone (raised, converted to 16 kHz and cleaned
// of the call's own sound) mixed with one application's or all
// applications' audio, written to "audio.m4a" in the call's folder and fed
// to the speech recognizer, whose segments become transcript rows. State
// lives on the main thread; audio runs on the sound server's thread, the
// sample queue, "ai.t52.aecQueue" and the mixer's clock.
class CallRecorder : public ProcessRecorderDelegate,
                     public SpeechRecognizerDelegate,
                     public std::enable_shared_from_this<CallRecorder> {
    struct Key {
        explicit Key() = default;
    };

public:
    struct AudioSource {
        enum class Kind { app, microphone, allApps };
        Kind kind = Kind::microphone;
        std::int32_t pid = 0;
        std::string name;

        static AudioSource app(std::int32_t pid, std::string name) {
            return {Kind::app, pid, std::move(name)};
        }
        static AudioSource microphone() { return {Kind::microphone, 0, {}}; }
        static AudioSource allApps() { return {Kind::allApps, 0, {}}; }
        // The pid in decimal, "Microphone" or "All Apps".
        std::string id() const;
        std::string displayName() const;
        // The name of an application does not count.
        bool operator==(const AudioSource& other) const {
            return kind == other.kind && (kind != Kind::app || pid == other.pid);
        }
    };

    // Creates the folder when it is missing (a failure is ignored).
    static std::shared_ptr<CallRecorder> create(
        std::filesystem::path directory, std::int64_t callID, std::shared_ptr<sql::DatabasePool> db,
        int transcriptionIntervalMs, int transcriptionLengthMs,
        CallAudioEnvironment environment = CallAudioEnvironment::system());
    CallRecorder(Key, std::filesystem::path directory, std::int64_t callID,
                 std::shared_ptr<sql::DatabasePool> db, CallAudioEnvironment environment);
    ~CallRecorder() override;

    // Main thread.
    Published<bool> isRecording{false};
    Published<bool> isSavingAudio{true};
    Published<bool> isTranscribing{true};
    Published<SpeechRecognizer::Language> language{englishLanguage};
    SpeechRecognizer::Model transcriptionModel = SpeechRecognizer::Model::small;
    std::weak_ptr<CallRecorderDelegate> delegate;
    Published<bool> transcriptionDebugEnabled{false};
    std::vector<AudioSource> audioSources;

    std::int64_t callID() const { return callID_; }
    // The weights file of `transcriptionModel`; empty when the bundled
    // small model is missing.
    std::string modelPath() const;

    // Builds the graph (three retries 0.5 s apart), the writer and the
    // recognizer, and starts the engine. `completion` gets the error of a
    // failed start, on the main thread.
    void startRecording(std::vector<AudioSource> sources, std::optional<double> silenceWarningDuration,
                        std::function<void(std::exception_ptr)> completion);
    // Ends the recording, or waits for a stop in progress; `completion` once.
    void stopRecording(std::function<void()> completion);
    void updateHostInfo(std::optional<std::string> host);

    // ProcessRecorderDelegate.
    void processRecorderDidCaptureBuffer(std::shared_ptr<const PcmBuffer> buffer) override;
    void processRecorderDidStopWithError() override;
    // SpeechRecognizerDelegate.
    void speechRecognizerDidProcessSegments(
        const std::vector<SpeechRecognizer::CompletedSegment>& segments) override;
    void speechRecognizerSilenceWarning(double silenceDuration) override;
    std::optional<std::string> debugOutputDirectory() override;

private:
    using Operation = std::function<void()>;
    using Done = std::function<void(std::exception_ptr)>;
    // Runs `operation` up to maxRetries + 1 times, `delay` seconds apart,
    // while `cancelled` stays false.
    void retrying(int maxRetries, double delay, Operation operation, Done done,
                  std::shared_ptr<std::atomic<bool>> cancelled = {});
    void continueStart(std::exception_ptr error);
    void finishStop();

    void resetAudioEngine(const std::vector<AudioSource>& sources, bool startEngine);
    void tearDownAudioGraph();
    void setupMicrophone(bool echoCancellation);
    void tapMixerAndStartEngine();
    void startAudioEngine();
    void stopAudioGraph();
    void setupSpeechRecognizer(std::optional<double> silenceWarningDuration);
    void setupSettingObservers();
    void handleConfigurationChange();
    void resetProcessRecorder();

    void handleDirectMicrophoneBuffer(std::shared_ptr<const PcmBuffer> buffer);
    void processMicrophoneBuffer(std::shared_ptr<const PcmBuffer> buffer, bool echoCancellation);
    void handleMixedBuffer(std::shared_ptr<const PcmBuffer> buffer);
    void writeSegments(const std::vector<SpeechRecognizer::CompletedSegment>& segments);

    const std::filesystem::path directory_;
    const std::int64_t callID_;
    const std::shared_ptr<sql::DatabasePool> db_;
    const CallAudioEnvironment environment_;

    std::optional<double> silenceWarningDuration_;
    Published<bool> didFinalizeRecording_{true};
    AnyCancellable finalizationObserver_;
    std::vector<AnyCancellable> settingObservers_;
    AnyCancellable audioEngineObserver_;
    std::shared_ptr<std::atomic<bool>> configurationReset_;
    std::function<void(std::exception_ptr)> startCompletion_;
    std::vector<AudioSource> startSources_;

    // The graph. Main thread writes; the audio threads read through the boxes.
    std::unique_ptr<AudioEngine> audioEngine_;
    std::unique_ptr<MicrophoneInput> microphone_;
    Atomic<std::shared_ptr<AudioPlayerNode>> playerNode_;
    Atomic<std::shared_ptr<AudioPlayerNode>> micConverterNode_;
    Atomic<std::shared_ptr<AudioPlayerNode>> micDirectNode_;
    Atomic<std::shared_ptr<AudioConverter>> micConverter_;
    Atomic<std::shared_ptr<AudioStreamVAD>> micVAD_;
    Atomic<std::shared_ptr<AudioStreamVAD>> systemAudioVAD_;
    Atomic<std::shared_ptr<SpeechRecognizer>> speechRecognizer_;
    Atomic<std::shared_ptr<AudioWriter>> audioWriter_;
    // Whether the mix goes to the writer now; off keeps the writer.
    std::atomic<bool> writingAudio_{false};
    std::atomic<bool> echoCancellationEnabled_{false};
    std::unique_ptr<ProcessRecorder> processRecorder_;
    // Rows of the last delivery whose utterance had not ended yet; the
    // next delivery replaces them. Main thread.
    std::vector<std::int64_t> provisionalRows_;
    // Used only on aecQueue_.
    EchoCanceller echoCanceller_;
    DispatchQueue aecQueue_{"ai.t52.aecQueue"};
};

}  // namespace mnemix

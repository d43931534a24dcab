#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "calls/transcription/PcmBuffer.h"
#include "common/Date.h"

namespace mnemix {

class SpeechRecognizerDelegate;

// The speech recognizer as the call recorder and dictation drive it. The
// whisper implementation installs itself through setFactory(); without one
// every creation fails with initializationFailed, as for a missing model.
class SpeechRecognizer {
public:
    enum class Model { small, mediumq5, mediumq8, medium, largev5q5 };
    enum class Language : int;  // the 99 languages, see languageRawValue()

    struct CompletedSegment {
        std::string text;
        Date start;
        Date end;
        std::optional<std::string> speaker;
        bool isFinal = false;
    };

    struct Mode {
        enum class Kind { standard, stream } kind = Kind::standard;
        int frequencyMs = 0;  // stream mode only
        static Mode standard() { return {}; }
        static Mode stream(int frequencyMs) { return {Kind::stream, frequencyMs}; }
    };

    class TranscriberError : public std::runtime_error {
    public:
        enum class Code { initializationFailed };
        explicit TranscriberError(Code code)
            : std::runtime_error("SpeechRecognizer.TranscriberError.initializationFailed"), code_(code) {}
        Code code() const { return code_; }

    private:
        Code code_;
    };

    static constexpr double transcriptionSampleRate = 16000;

    using Factory = std::function<std::shared_ptr<SpeechRecognizer>(
        const std::string& modelPath, Mode mode, std::optional<double> silenceWarningDuration,
        bool debugAudio, std::weak_ptr<SpeechRecognizerDelegate> delegate)>;
    // Called once at start-up by the implementation.
    static void setFactory(Factory factory);
    // Throws TranscriberError when the model or the voice model cannot be
    // loaded, and when no implementation is installed.
    static std::shared_ptr<SpeechRecognizer> create(const std::string& modelPath, Mode mode,
                                                    std::optional<double> silenceWarningDuration,
                                                    bool debugAudio,
                                                    std::weak_ptr<SpeechRecognizerDelegate> delegate);

    virtual ~SpeechRecognizer() = default;
    // Each call is queued on the recognizer's own thread and returns at once.
    virtual void addAudio(std::shared_ptr<const PcmBuffer> buffer, Date endTimestamp) = 0;
    virtual void setMicrophoneVoiceDetected(bool detected) = 0;
    virtual void setSystemAudioVoiceDetected(bool detected) = 0;
    virtual void setLanguage(Language language) = 0;
    virtual void setDebugAudioEnabled(bool enabled) = 0;
    virtual void setSilenceWarningDuration(std::optional<double> seconds) = 0;
    virtual void updateHostInfo(std::optional<std::string> host) = 0;
};

class SpeechRecognizerDelegate {
public:
    virtual ~SpeechRecognizerDelegate() = default;
    virtual void speechRecognizerDidProcessSegments(
        const std::vector<SpeechRecognizer::CompletedSegment>& segments) = 0;
    virtual void speechRecognizerSilenceWarning(double silenceDuration) = 0;
    virtual std::optional<std::string> debugOutputDirectory() = 0;
};

// The stream voice detector; the same kind of seam: absent (no object) while
// no implementation is installed or its model cannot be loaded.
class AudioStreamVAD {
public:
    using Factory = std::function<std::shared_ptr<AudioStreamVAD>()>;
    static void setFactory(Factory factory);
    static std::shared_ptr<AudioStreamVAD> create();

    virtual ~AudioStreamVAD() = default;
    // Any thread; whether voice is present.
    virtual bool processBuffer(const PcmBuffer& buffer, bool isMic) = 0;
};

// Models: raw values are stored in the preferences and never change.
std::string_view modelRawValue(SpeechRecognizer::Model model);
std::optional<SpeechRecognizer::Model> modelFromRawValue(std::string_view rawValue);
std::string_view modelDisplayName(SpeechRecognizer::Model model);
std::string_view modelName(SpeechRecognizer::Model model);
std::string_view modelEncoderName(SpeechRecognizer::Model model);
const std::vector<SpeechRecognizer::Model>& allModels();
// The bundled "ggml-small.bin" among the resources, looked up on every
// call; none when absent.
std::optional<std::string> defaultModelPath();

// Languages: raw value = lower-case English name, `english` first.
const std::vector<SpeechRecognizer::Language>& allLanguages();
std::string_view languageRawValue(SpeechRecognizer::Language language);
std::optional<SpeechRecognizer::Language> languageFromRawValue(std::string_view rawValue);
// The code handed to whisper ("iw", "haw", "jw" as they are).
std::string_view whisperCode(SpeechRecognizer::Language language);
inline constexpr SpeechRecognizer::Language englishLanguage = static_cast<SpeechRecognizer::Language>(0);

// The folder of installed resources: $PILVAR_RESOURCES when set, else
// <prefix>/share/pilvar beside the executable's bin folder.
std::string resourcesFolder();

}  // namespace mnemix

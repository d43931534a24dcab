#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/monitor/Microphone.h"
#include "calls/transcription/SpeechRecognizer.h"
#include "common/MainTimer.h"
#include "platform/atspi/AXElement.h"

namespace mnemix {

namespace sql {
class DatabasePool;
}
class AudioConverter;
class AudioWriter;

// What dictation takes from outside; empty entries are the real ones.
struct DictationServices {
    // Whether the microphone may be recorded (a capture source exists).
    std::function<bool()> microphonePermission;
    // The process of the frontmost window; none without one.
    std::function<std::optional<std::int32_t>()> frontmostPid;
    std::function<platform::ax::AXUIElement(std::int32_t pid)> applicationElement;
    // The call database; the system monitor's.
    std::function<std::shared_ptr<sql::DatabasePool>()> extrasDb;
    // The recorder's folder of a call; none in a process without a
    // recorder (dictation then writes to <tmp>/dictation).
    std::function<std::optional<std::filesystem::path>(std::int64_t callId)> recorderFolder;
    // The app's call notices (2 started, 3 stopped); none without a link.
    std::function<void(std::int64_t code, std::int64_t callId)> notifyApp;
    std::function<void(const std::string& name)> playSound;
    std::function<std::unique_ptr<MicrophoneInput>(MicrophoneInput::Tap tap)> openMicrophone;
    // Types into the focused window (XTest); false when it cannot.
    std::function<bool(const QString& text, int backspaces)> typeText;
    MainTimerFactory timers;
    std::function<void(const std::string& line)> print;
};

// Dictation into the focused text field of any application: the microphone
// goes to "audio.m4a" of a "Dictation" call entry and to the speech
// recognizer in stream mode; each recognized segment is written into the
// field that had the focus at the start. Main thread.
class DictationController : public SpeechRecognizerDelegate,
                            public std::enable_shared_from_this<DictationController> {
public:
    explicit DictationController(DictationServices services = {});
    ~DictationController() override;
    static DictationController& shared();
    // The recorder fills its own hooks (folder, app link) here.
    void setRecorderHooks(std::function<std::optional<std::filesystem::path>(std::int64_t)> folder,
                          std::function<void(std::int64_t, std::int64_t)> notifyApp);

    bool isRunning() const { return isRunning_; }
    // `done` once the start has succeeded or given up.
    void startDictation(std::function<void()> done = {});
    void stopDictation();
    // Stops a run, else starts one; ignored while a start is under way.
    void toggle();
    std::optional<std::int64_t> currentCallID() const { return currentCallID_; }

    // The field: asynchronous, at most 20 waits of 0.25 s.
    void focusedTextElement(std::function<void(std::optional<platform::ax::AXUIElement>)> found);
    static bool isEditableTextField(const platform::ax::AXUIElement& element);
    void applySegment(const SpeechRecognizer::CompletedSegment& segment);

    // SpeechRecognizerDelegate.
    void speechRecognizerDidProcessSegments(
        const std::vector<SpeechRecognizer::CompletedSegment>& segments) override;
    void speechRecognizerSilenceWarning(double) override {}
    std::optional<std::string> debugOutputDirectory() override { return std::nullopt; }

private:
    void continueWithField(std::optional<platform::ax::AXUIElement> field, std::function<void()> done);
    void failStart(const std::string& error, std::function<void()> done);
    void handleTappedBuffer(std::shared_ptr<const PcmBuffer> buffer);
    void retryFocus(std::shared_ptr<int> attempts, platform::ax::AXUIElement app,
                    std::function<void(std::optional<platform::ax::AXUIElement>)> found);
    void tearDown();

    DictationServices services_;
    bool isRunning_ = false;
    bool starting_ = false;
    QString textBeforeCursor_;
    QString textAfterCursor_;
    std::optional<std::int64_t> currentCallID_;
    std::optional<platform::ax::AXUIElement> activeTextBox_;
    // Where this run's text sits in the field, so a revision replaces only
    // it and what the user typed elsewhere stays.
    qsizetype insertedAt_ = 0;
    QString inserted_;
    std::vector<SpeechRecognizer::CompletedSegment> allSegments_;
    std::shared_ptr<SpeechRecognizer> speechRecognizer_;
    std::shared_ptr<AudioWriter> audioWriter_;
    std::unique_ptr<MicrophoneInput> microphone_;
    std::shared_ptr<AudioConverter> converter_;
    std::shared_ptr<sql::DatabasePool> db_;
    std::vector<std::unique_ptr<MainTimer>> focusTimers_;
};

}  // namespace mnemix

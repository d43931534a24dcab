#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "calls/core/CallDatabase.h"
#include "calls/transcription/SpeechRecognizer.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tavrinox {

class AppConfig;

// What the call questions reach outside themselves.
struct CallRecordingPromptServices {
    // Default AppConfig::shared().
    AppConfig* config = nullptr;
    // The recorder: what to keep of the call being recorded, and the
    // removal of a call's data; the replies may come on any thread. False
    // when nothing could be sent. Default: the recorder link.
    std::function<bool(bool saveAudio, bool transcribe, std::function<void(bool ok)> reply)>
        updateCallRecording;
    std::function<bool(const mnemix::Call& call, std::function<void(bool ok)> reply)> deleteCallData;
    // Default: the usage analytics.
    std::function<void(const std::string& event)> track;
    // Shows the floating button at the lower right of the main screen and
    // gives its frame on screen; none without a floating button.
    std::function<std::optional<QRect>()> showFloatingButton;
    // After a popup closed: hides the floating button again when the user
    // keeps it hidden or the timeline is on screen.
    std::function<void()> popupClosed;
};

// The call popup at the floating button: the call-detected form (keep the
// recording, with or without audio and in which language, or ignore the
// call) or the silence-warning form. Stays until the app closes it.
class CallDetailsPopup : public QWidget {
    Q_OBJECT
public:
    enum class Mode { callDetected, silenceWarning };

    CallDetailsPopup(Mode mode, mnemix::Call call, const std::string& language);

    Mode mode() const { return mode_; }
    const mnemix::Call& call() const { return call_; }
    QLabel* titleLabel() const { return title_; }

    // The answers, from the two buttons.
    std::function<void()> ignoreCall;
    std::function<void(bool saveAudio, mnemix::SpeechRecognizer::Language language)> transcribeCall;
    std::function<void()> endRecording;
    std::function<void()> continueRecording;

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ignore();
    void transcribe();

    Mode mode_;
    mnemix::Call call_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QCheckBox* audio_ = nullptr;
    QComboBox* language_ = nullptr;
    QWidget* options_ = nullptr;
    QPushButton* noCapture_ = nullptr;
    QPushButton* continueCapture_ = nullptr;
};

// Shows the call questions, one popup at a time. Main thread.
class CallRecordingPrompt : public QObject {
    Q_OBJECT
public:
    static CallRecordingPrompt& shared();
    explicit CallRecordingPrompt(CallRecordingPromptServices services = {}, QObject* parent = nullptr);
    ~CallRecordingPrompt() override;
    void setServices(CallRecordingPromptServices services);

    void showCallDetectedPrompt(const mnemix::Call& call);
    void showSilencePrompt(const mnemix::Call& call);
    // The popup on screen, or null.
    CallDetailsPopup* popup() const { return shown_; }
    void close();

private:
    void show(CallDetailsPopup::Mode mode, const mnemix::Call& call);
    void ignoreCall(const mnemix::Call& call);
    void transcribeCall(bool saveAudio, mnemix::SpeechRecognizer::Language language);
    void endRecording();
    AppConfig& config() const;

    CallRecordingPromptServices services_;
    QPointer<CallDetailsPopup> shown_;
};

// A language's raw value with every word capitalised: "haitian creole" is
// "Haitian Creole".
QString languageTitle(mnemix::SpeechRecognizer::Language language);

}  // namespace tavrinox

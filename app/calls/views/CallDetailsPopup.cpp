#include "calls/views/CallDetailsPopup.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>

#include "analytics/Analytics.h"
#include "config/AppConfig.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"

namespace tavrinox {

using Language = mnemix::SpeechRecognizer::Language;

QString languageTitle(Language language) {
    const auto raw = mnemix::languageRawValue(language);
    QString text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toLower();
    bool wordStart = true;
    for (QChar& c : text) {
        if (wordStart && c.isLetter()) c = c.toUpper();
        wordStart = c.isSpace();
    }
    return text;
}

CallDetailsPopup::CallDetailsPopup(Mode mode, mnemix::Call call, const std::string& language)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      mode_(mode),
      call_(std::move(call)) {
    setObjectName(QStringLiteral("CallDetailsPopup"));
    setWindowTitle(QStringLiteral("Pilvar call details"));
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(38, 38, 44));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 245));
    dark.setColor(QPalette::Base, QColor(54, 54, 60));
    dark.setColor(QPalette::Text, QColor(240, 240, 245));
    dark.setColor(QPalette::Button, QColor(64, 64, 72));
    dark.setColor(QPalette::ButtonText, QColor(240, 240, 245));
    setPalette(dark);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);
    title_ = new QLabel(QString::fromStdString(call_.appName) + QStringLiteral(" call detected!"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    subtitle_ = new QLabel(QStringLiteral("Keep a recording and transcript of this call?"));
    subtitle_->setObjectName(QStringLiteral("subtitleLabel"));
    column->addWidget(title_);
    column->addWidget(subtitle_);

    options_ = new QWidget;
    options_->setObjectName(QStringLiteral("optionsView"));
    auto* grid = new QVBoxLayout(options_);
    grid->setContentsMargins(0, 4, 0, 4);
    audio_ = new QCheckBox(QStringLiteral("Keep the call's audio"));
    audio_->setObjectName(QStringLiteral("audioToggle"));
    audio_->setChecked(true);
    auto* languageLine = new QHBoxLayout;
    languageLine->addWidget(new QLabel(QStringLiteral("Transcription language")));
    language_ = new QComboBox;
    language_->setObjectName(QStringLiteral("CallLanguage"));
    language_->setEditable(false);
    for (Language each : mnemix::allLanguages()) language_->addItem(languageTitle(each));
    const QString stored =
        languageTitle(mnemix::languageFromRawValue(language).value_or(mnemix::englishLanguage));
    language_->setCurrentIndex(std::max(0, static_cast<int>(language_->findText(stored))));
    languageLine->addWidget(language_, 1);
    grid->addWidget(audio_);
    grid->addLayout(languageLine);
    column->addWidget(options_);

    auto* buttons = new QHBoxLayout;
    noCapture_ = new QPushButton(QStringLiteral("Ignore"));
    noCapture_->setObjectName(QStringLiteral("NoCapture"));
    continueCapture_ = new QPushButton(QStringLiteral("Keep"));
    continueCapture_->setObjectName(QStringLiteral("ContinueCapture"));
    buttons->addStretch(1);
    buttons->addWidget(noCapture_);
    buttons->addWidget(continueCapture_);
    column->addLayout(buttons);
    connect(noCapture_, &QPushButton::clicked, this, &CallDetailsPopup::ignore);
    connect(continueCapture_, &QPushButton::clicked, this, &CallDetailsPopup::transcribe);

    if (mode_ == Mode::silenceWarning) {
        title_->setText(QStringLiteral("It's been quiet for a while!"));
        subtitle_->setText(QStringLiteral("Do you want to end this recording?"));
        noCapture_->setText(QStringLiteral("Continue Recording"));
        continueCapture_->setText(QStringLiteral("End Recording"));
        options_->hide();
        setFixedSize(300, 80);
        column->setContentsMargins(12, 6, 12, 6);
        column->setSpacing(2);
    } else {
        setFixedSize(340, 170);
    }
}

void CallDetailsPopup::ignore() {
    if (mode_ == Mode::callDetected) {
        if (ignoreCall) ignoreCall();
    } else if (continueRecording) {
        continueRecording();
    }
}

void CallDetailsPopup::transcribe() {
    if (mode_ == Mode::silenceWarning) {
        if (endRecording) endRecording();
        return;
    }
    if (!transcribeCall) return;
    const auto& languages = mnemix::allLanguages();
    const int index = language_->currentIndex();
    // No entry chosen: English, the list's first.
    const Language language = index >= 0 && static_cast<std::size_t>(index) < languages.size()
                                  ? languages[static_cast<std::size_t>(index)]
                                  : mnemix::englishLanguage;
    transcribeCall(audio_->isChecked(), language);
}

void CallDetailsPopup::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) emit closed();
}

CallRecordingPrompt& CallRecordingPrompt::shared() {
    static auto* prompt = new CallRecordingPrompt();
    return *prompt;
}

CallRecordingPrompt::CallRecordingPrompt(CallRecordingPromptServices services, QObject* parent)
    : QObject(parent) {
    setServices(std::move(services));
}

CallRecordingPrompt::~CallRecordingPrompt() {
    if (shown_) delete shown_.data();
}

void CallRecordingPrompt::setServices(CallRecordingPromptServices services) {
    services_ = std::move(services);
    if (!services_.updateCallRecording)
        services_.updateCallRecording = [](bool saveAudio, bool transcribe, std::function<void(bool)> reply) {
            auto communicator = theXPCManager().recorderCommunicator();
            auto proxy = communicator ? communicator->service() : nullptr;
            if (!proxy) return false;
            proxy->updateCallRecordingWithSaveAudio(saveAudio, transcribe, std::move(reply));
            return true;
        };
    if (!services_.deleteCallData)
        services_.deleteCallData = [](const mnemix::Call& call, std::function<void(bool)> reply) {
            auto communicator = theXPCManager().recorderCommunicator();
            if (!communicator) return false;
            communicator->deleteCallData(
                nlohmann::json(call),
                [reply = std::move(reply)](bool ok, const RequestError&) { reply(ok); });
            return true;
        };
    if (!services_.track) services_.track = [](const std::string& event) { trackAnalyticsEvent(event); };
}

AppConfig& CallRecordingPrompt::config() const {
    return services_.config ? *services_.config : AppConfig::shared();
}

void CallRecordingPrompt::showCallDetectedPrompt(const mnemix::Call& call) {
    show(CallDetailsPopup::Mode::callDetected, call);
}

void CallRecordingPrompt::showSilencePrompt(const mnemix::Call& call) {
    show(CallDetailsPopup::Mode::silenceWarning, call);
}

void CallRecordingPrompt::show(CallDetailsPopup::Mode mode, const mnemix::Call& call) {
    if (shown_) return;
    const auto button = services_.showFloatingButton ? services_.showFloatingButton() : std::nullopt;
    if (!button) return;
    auto* popup = new CallDetailsPopup(mode, call, config().callTranscriptionLanguage());
    popup->ignoreCall = [this, call] { ignoreCall(call); };
    popup->transcribeCall = [this](bool saveAudio, mnemix::SpeechRecognizer::Language language) {
        transcribeCall(saveAudio, language);
    };
    popup->endRecording = [this] { endRecording(); };
    popup->continueRecording = [this] { close(); };
    connect(popup, &CallDetailsPopup::closed, this, [this] {
        if (services_.popupClosed) services_.popupClosed();
    });
    popup->move(OverlayViewController::popoverOrigin(popup->size(), *button));
    popup->show();
    shown_ = popup;
}

void CallRecordingPrompt::close() {
    if (shown_) shown_->close();
}

void CallRecordingPrompt::ignoreCall(const mnemix::Call& call) {
    close();
    // The popup's own call: by the time the recorder answers another call
    // may have started, and its recording is not the one ignored.
    auto remove = services_.deleteCallData;
    services_.updateCallRecording(false, false, [remove, call](bool) { remove(call, [](bool) {}); });
    services_.track("Call Ignored");
}

void CallRecordingPrompt::transcribeCall(bool saveAudio, mnemix::SpeechRecognizer::Language language) {
    close();
    const std::string raw(mnemix::languageRawValue(language));
    config().setCallTranscriptionLanguage(raw);
    config().setRecorderPreference("callTranscriptionLanguage", raw);
    if (!saveAudio) services_.updateCallRecording(false, true, [](bool) {});
}

void CallRecordingPrompt::endRecording() {
    close();
    services_.updateCallRecording(false, false, [](bool) {
        std::puts("Did end recording");
        std::fflush(stdout);
    });
}

}  // namespace tavrinox

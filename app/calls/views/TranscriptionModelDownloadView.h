#pragma once

#include <QWidget>
#include <map>

#include "calls/TranscriptionModelDownloader.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tavrinox {

class AppConfig;

// One model of the list: its switch, enabled once the model can be used,
// and "Download" or the download's percentage.
class ModelRow : public QWidget {
public:
    ModelRow(TranscriptionModelDownloader& downloader, TranscriptionModelDownloader::ModelStatus& model,
             QWidget* parent = nullptr);

    TranscriptionModelDownloader::ModelStatus& model() const { return model_; }
    QCheckBox* toggle() const { return toggle_; }
    // Whether the row's model is the chosen one; its toggle shows it only
    // while the model is on disk.
    void setActive(bool active);
    void update();

    std::function<void(mnemix::SpeechRecognizer::Model)> onActivate;

private:
    void showActive();

    bool active_ = false;
    TranscriptionModelDownloader& downloader_;
    TranscriptionModelDownloader::ModelStatus& model_;
    QCheckBox* toggle_ = nullptr;
    QPushButton* download_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* error_ = nullptr;
};

// "Transcription Models": the speech models calls are transcribed with,
// their downloads, and the active one. Main thread.
class TranscriptionModelDownloadView : public QWidget {
public:
    static constexpr const char* windowTitleText = "Transcription Models";

    TranscriptionModelDownloadView(TranscriptionModelDownloader& downloader, AppConfig& config,
                                   QWidget* parent = nullptr);

    mnemix::SpeechRecognizer::Model selectedModel() const { return selectedModel_; }
    ModelRow* row(mnemix::SpeechRecognizer::Model model) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void select(mnemix::SpeechRecognizer::Model model);

    TranscriptionModelDownloader& downloader_;
    AppConfig& config_;
    mnemix::SpeechRecognizer::Model selectedModel_;
    std::map<mnemix::SpeechRecognizer::Model, ModelRow*> rows_;
};

// "Downloading... N%" of a fraction, truncated.
QString downloadingText(double fraction);

}  // namespace tavrinox

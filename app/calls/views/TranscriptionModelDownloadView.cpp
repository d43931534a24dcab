#include "calls/views/TranscriptionModelDownloadView.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "config/AppConfig.h"

namespace tavrinox {

using Model = mnemix::SpeechRecognizer::Model;

QString downloadingText(double fraction) {
    return QString::asprintf("Downloading... %lld%%", static_cast<long long>(fraction * 100));
}

ModelRow::ModelRow(TranscriptionModelDownloader& downloader, TranscriptionModelDownloader::ModelStatus& model,
                   QWidget* parent)
    : QWidget(parent), downloader_(downloader), model_(model) {
    setObjectName(QString::fromStdString("ModelRow-" + model.id()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 2, 8, 2);
    column->setSpacing(0);
    auto* line = new QHBoxLayout;
    toggle_ = new QCheckBox(
        QString::fromUtf8(mnemix::modelDisplayName(model.model).data(),
                          static_cast<qsizetype>(mnemix::modelDisplayName(model.model).size())));
    download_ = new QPushButton(QStringLiteral("Download"));
    download_->setObjectName(QStringLiteral("downloadButton"));
    progress_ = new QLabel;
    progress_->setObjectName(QStringLiteral("progressLabel"));
    progress_->setForegroundRole(QPalette::PlaceholderText);
    line->addWidget(toggle_);
    line->addStretch(1);
    line->addWidget(download_);
    line->addWidget(progress_);
    column->addLayout(line);
    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("errorLabel"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: rgb(200,40,40); font-size: 11px;"));
    column->addWidget(error_);
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) {
        // Only turning a row on chooses; the active row stays on.
        if (on && onActivate) onActivate(model_.model);
        if (!on) showActive();
    });
    connect(download_, &QPushButton::clicked, this, [this] { downloader_.download(model_); });
    connect(&downloader_, &TranscriptionModelDownloader::statusChanged, this,
            [this](TranscriptionModelDownloader::ModelStatus* changed) {
                if (changed == &model_) update();
            });
    update();
}

void ModelRow::setActive(bool active) {
    active_ = active;
    showActive();
}

void ModelRow::showActive() {
    // A chosen model whose file is not on disk is not what transcribes: the
    // choice is kept and shows once the file is there.
    toggle_->setChecked(active_ && model_.isAvailable);
}

void ModelRow::update() {
    toggle_->setEnabled(model_.isAvailable);
    showActive();
    const bool downloading = model_.downloading();
    // The small model is the app's own resource, the one place the recorder
    // loads it from: a copy in the Models folder would never be used.
    download_->setVisible(!downloading && !model_.isAvailable && model_.model != Model::small);
    progress_->setVisible(downloading);
    if (downloading) progress_->setText(downloadingText(model_.progress().first));
    error_->setVisible(model_.error.has_value() && !downloading);
    error_->setText(QString::fromStdString(model_.error.value_or("")));
}

TranscriptionModelDownloadView::TranscriptionModelDownloadView(TranscriptionModelDownloader& downloader,
                                                               AppConfig& config, QWidget* parent)
    : QWidget(parent),
      downloader_(downloader),
      config_(config),
      selectedModel_(mnemix::modelFromRawValue(config.callTranscriptionModel()).value_or(Model::small)) {
    setObjectName(QStringLiteral("TranscriptionModelDownloadView"));
    setWindowTitle(QString::fromLatin1(windowTitleText));
    resize(400, 250);
    auto* column = new QVBoxLayout(this);
    auto* section = new QGroupBox(QStringLiteral("Active Model"));
    auto* rows = new QVBoxLayout(section);
    rows->setSpacing(2);
    for (auto* status : downloader_.models()) {
        auto* row = new ModelRow(downloader_, *status);
        row->setActive(status->model == selectedModel_);
        row->onActivate = [this](Model model) { select(model); };
        rows_[status->model] = row;
        rows->addWidget(row);
    }
    column->addWidget(section);
    column->addStretch(1);
}

ModelRow* TranscriptionModelDownloadView::row(Model model) const {
    const auto found = rows_.find(model);
    return found == rows_.end() ? nullptr : found->second;
}

void TranscriptionModelDownloadView::select(Model model) {
    for (auto& [rowModel, row] : rows_) row->setActive(rowModel == model);
    if (model == selectedModel_) return;
    selectedModel_ = model;
    // Also the recorder's preference.
    config_.setCallTranscriptionModel(std::string(mnemix::modelRawValue(model)));
}

void TranscriptionModelDownloadView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] { downloader_.refresh(); });
}

}  // namespace tavrinox

#include "calls/AudioCaptureView.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mnemix {

namespace {

AudioCaptureViewModel::MonitorSource& monitorSource() {
    static AudioCaptureViewModel::MonitorSource source;
    return source;
}

}  // namespace

AudioCaptureViewModel::AudioCaptureViewModel(MonitorSource source) : source_(std::move(source)) {}

std::shared_ptr<AudioCaptureViewModel> AudioCaptureViewModel::shared() {
    static const std::shared_ptr<AudioCaptureViewModel> model = [] {
        auto made = std::make_shared<AudioCaptureViewModel>(monitorSource());
        made->connectToMonitor();
        return made;
    }();
    return model;
}

void AudioCaptureViewModel::setMonitorSource(MonitorSource source) {
    monitorSource() = std::move(source);
}

void AudioCaptureViewModel::connectToMonitor() {
    if (auto monitor = source_ ? source_() : nullptr)
        monitor->addDelegates(weak_from_this(), weak_from_this());
}

void AudioCaptureViewModel::toggleCapture() {
    auto monitor = source_ ? source_() : nullptr;
    if (capturing_) {
        if (monitor) monitor->stopAudioSession();
        return;
    }
    setCall(std::nullopt);
    if (monitor) (void)monitor->startAudioSession();
}

void AudioCaptureViewModel::didStartRecordingCallId(std::int64_t callId) {
    capturing_ = true;
    callId_ = callId;
    emit changed();
}

void AudioCaptureViewModel::didStopRecordingCallId(std::int64_t) {
    capturing_ = false;
    callId_.reset();
    emit changed();
}

void AudioCaptureViewModel::setCall(std::optional<CallInformation> call) {
    call_ = std::move(call);
    emit changed();
}

// MARK: view

AudioCaptureView::AudioCaptureView(std::shared_ptr<AudioCaptureViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("toggle"));
    layout->addWidget(button_, 0, Qt::AlignLeft);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    layout->addWidget(status_, 0, Qt::AlignLeft);
    details_ = new QScrollArea(this);
    details_->setWidgetResizable(true);
    details_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(details_, 1);
    // Holds the status line at the top while the details are hidden.
    layout->addStretch(0);
    connect(button_, &QPushButton::clicked, this, [this] { model_->toggleCapture(); });
    connect(model_.get(), &AudioCaptureViewModel::changed, this, &AudioCaptureView::update);
    update();
}

QString AudioCaptureView::formatted(Date date) {
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.timeIntervalSince1970() * 1000.0))
            .toLocalTime();
    QLocale locale;
    QString time = locale.timeFormat(QLocale::ShortFormat);
    if (!time.contains(QLatin1String("ss"))) time.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(local.time(), time);
}

void AudioCaptureView::update() {
    button_->setText(model_->capturing() ? QStringLiteral("Stop") : QStringLiteral("Start"));
    const auto& call = model_->call();
    status_->setVisible(!call);
    details_->setVisible(call.has_value());
    if (!call) {
        status_->setText(model_->capturing() ? QStringLiteral("Audio is being recorded")
                                             : QStringLiteral("Audio is not recorded"));
        status_->setStyleSheet(model_->capturing() ? QStringLiteral("color: #1f9d3a;") : QString());
        return;
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addStretch(1);
    auto* grid = new QGridLayout;
    column->addLayout(grid);
    column->addStretch(1);
    int row = 0;
    auto add = [&](const QString& label, const QString& value) {
        auto* name = new QLabel(label);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        name->setObjectName(QStringLiteral("label"));
        auto* text = new QLabel(value);
        text->setObjectName(QStringLiteral("value"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(name, row, 0, Qt::AlignLeft);
        grid->addWidget(text, row, 1, Qt::AlignLeft);
        ++row;
    };
    add(QStringLiteral("ID:"), QString::number(call->callId));
    add(QStringLiteral("Title:"),
        call->title ? QString::fromStdString(*call->title) : QStringLiteral("<no title yet>"));
    add(QStringLiteral("Meeting ID:"),
        call->meetingId ? QString::number(*call->meetingId) : QStringLiteral("<no meeting id>"));
    add(QStringLiteral("Started:"), formatted(call->startDate));
    for (std::size_t i = 0; i < call->participants.size(); ++i)
        add(QStringLiteral("Participant %1:").arg(i + 1), QString::fromStdString(call->participants[i]));
    if (call->endDate) add(QStringLiteral("Ended:"), formatted(*call->endDate));
    grid->setColumnStretch(2, 1);
    details_->setWidget(content);
    detailsContent_ = content;
}

std::vector<std::pair<QString, QString>> AudioCaptureView::rows() const {
    std::vector<std::pair<QString, QString>> out;
    if (!detailsContent_ || !details_->isVisible()) return out;
    auto* grid = detailsContent_->findChild<QGridLayout*>();
    if (!grid) return out;
    for (int r = 0; r < grid->rowCount(); ++r) {
        auto* label = grid->itemAtPosition(r, 0) ? qobject_cast<QLabel*>(grid->itemAtPosition(r, 0)->widget())
                                                 : nullptr;
        auto* value = grid->itemAtPosition(r, 1) ? qobject_cast<QLabel*>(grid->itemAtPosition(r, 1)->widget())
                                                 : nullptr;
        if (label && value) out.emplace_back(label->text(), value->text());
    }
    return out;
}

}  // namespace mnemix

#include "framekit/views/DebugPlayerView.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "common/views/HostedViewWindow.h"
#include "framekit/FramePlayerModel.h"
#include "framekit/FrameReader.h"
#include "framekit/views/RequestHistoryView.h"

namespace mnemix {

namespace {

// Texts over the picture stay readable on light and dark frames.
constexpr auto overlayStyle = "background: rgba(0, 0, 0, 150); color: white; padding: 2px 6px;";

QLabel* overlayLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(overlayStyle);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

DebugPlayerView::DebugPlayerView(FramePlayerModel& player, bool bare, OpenFolder openFolder, QWidget* parent)
    : QWidget(parent), player_(player), openFolder_(std::move(openFolder)) {
    setObjectName(QStringLiteral("DebugPlayerView"));
    if (!openFolder_)
        openFolder_ = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };

    // The picture fills the view; the rows lie over it, top and bottom.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    if (auto* frames = player_.framePlayer()) grid->addWidget(frames, 0, 0);

    auto* top = new QWidget(this);
    auto* topRow = new QHBoxLayout(top);
    time_ = overlayLabel(top, "time");
    file_ = overlayLabel(top, "file");
    file_->setCursor(Qt::PointingHandCursor);
    file_->installEventFilter(this);
    topRow->addWidget(time_);
    topRow->addWidget(file_);
    topRow->addStretch(1);
    grid->addWidget(top, 0, 0, Qt::AlignTop);

    auto* bottom = new QWidget(this);
    auto* controls = new QVBoxLayout(bottom);
    auto* controlRow = new QHBoxLayout;
    reload_ = new QPushButton(QStringLiteral("reload"), bottom);
    reload_->setObjectName(QStringLiteral("reload"));
    counter_ = overlayLabel(bottom, "counter");
    controlRow->addWidget(reload_);
    controlRow->addWidget(counter_, 0, Qt::AlignVCenter);
    if (!bare) {
        controlRow_ = controlRow;
        showOfflineStatus(bottom);
    }
    auto* requests = new QPushButton(QStringLiteral("Requests"), bottom);
    requests->setObjectName(QStringLiteral("requests"));
    controlRow->addWidget(requests);
    controlRow->addStretch(1);
    controls->addLayout(controlRow);
    slider_ = new QSlider(Qt::Horizontal, bottom);
    slider_->setObjectName(QStringLiteral("slider"));
    controls->addWidget(slider_);
    grid->addWidget(bottom, 0, 0, Qt::AlignBottom);

    connect(reload_, &QPushButton::clicked, this, [this] { player_.frameReader().reload(); });
    connect(requests, &QPushButton::clicked, this, [this] { openRequestHistory(player_.requestMonitor()); });
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { player_.setSliderPos(value); });
    connect(&player_, &FramePlayerModel::changed, this, [this] { modelDidChange(); });
    modelDidChange();
}

void DebugPlayerView::showOfflineStatus(QWidget* bottom) {
    const auto manager = player_.frameReader().movieOfflineManager();
    if (offlineStatus_ && manager.get() == shownManager_) return;
    shownManager_ = manager.get();
    QWidget* status = player_.offlineStatusView(bottom);
    status->setObjectName(QStringLiteral("offlineStatus"));
    if (manager)
        status->setAutoFillBackground(true);
    else
        status->setStyleSheet(overlayStyle);
    if (offlineStatus_) {
        delete controlRow_->replaceWidget(offlineStatus_, status);
        delete offlineStatus_.data();
    } else {
        controlRow_->addWidget(status);
    }
    offlineStatus_ = status;
}

void DebugPlayerView::modelDidChange() {
    if (controlRow_) showOfflineStatus(offlineStatus_->parentWidget());
    time_->setText(player_.time());
    file_->setText(player_.file());
    time_->setVisible(!player_.time().isEmpty());
    file_->setVisible(!player_.file().isEmpty());
    counter_->setText(QString::asprintf("%lld/%lld", static_cast<long long>(player_.frameIndex()),
                                        static_cast<long long>(player_.frameCount())));
    // The model's own moves must not come back as slider moves.
    const QSignalBlocker quiet(slider_);
    const auto [low, high] = player_.sliderRange();
    slider_->setRange(static_cast<int>(low), static_cast<int>(high));
    slider_->setValue(static_cast<int>(player_.sliderPos()));
}

bool DebugPlayerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == file_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const std::filesystem::path file = player_.currentFile().toStdString();
        if (file.is_absolute()) openFolder_(QString::fromStdString(file.parent_path().string()));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

HostedViewWindow* openRequestHistory(RequestMonitor& monitor) {
    return HostedViewWindow::create(
        std::make_unique<RequestHistoryView>(monitor, RequestHistoryView::defaultGetResolution),
        QStringLiteral("Requests"), 700, 500, [] {});
}

std::unique_ptr<DebugPlayerView> FramePlayerView(FramePlayerModel& player, bool bare) {
    return std::make_unique<DebugPlayerView>(player, bare);
}

}  // namespace mnemix

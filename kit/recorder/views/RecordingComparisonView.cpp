#include "recorder/views/RecordingComparisonView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "framekit/MoviePreviewPlayer.h"
#include "recorder/RecordingComparisonViewModel.h"

namespace mnemix {

PlayerView::PlayerView(std::shared_ptr<MoviePreviewPlayer> player, QWidget* parent)
    : QWidget(parent), player_(std::move(player)) {
    setMinimumHeight(400);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(player_.get(), &MoviePreviewPlayer::statusChanged, this, qOverload<>(&QWidget::update));
}

void PlayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage& image = player_->image();
    if (image.isNull()) return;
    const QSize fitted = image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

RecordingComparisonView::RecordingComparisonView(RecordingComparisonViewModel& recordingComparison,
                                                 QWidget* parent)
    : QWidget(parent),
      recordingComparison_(recordingComparison),
      button_(new QPushButton(this)),
      frame_(new QLabel(this)) {
    auto* stack = new QVBoxLayout(this);
    stack->addWidget(button_, 0, Qt::AlignLeft);
    auto* row = new QHBoxLayout;
    frame_->setFixedSize(600, 600);
    frame_->setScaledContents(true);
    row->addWidget(frame_, 0, Qt::AlignVCenter);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    players_ = new QVBoxLayout(content);
    players_->setAlignment(Qt::AlignTop);
    scroll->setWidget(content);
    row->addWidget(scroll, 1);
    stack->addLayout(row, 1);

    connect(button_, &QPushButton::clicked, &recordingComparison_, &RecordingComparisonViewModel::toggle);
    connect(&recordingComparison_, &RecordingComparisonViewModel::runningChanged, this,
            &RecordingComparisonView::updateRunning);
    connect(&recordingComparison_, &RecordingComparisonViewModel::cgImageChanged, this,
            &RecordingComparisonView::updateImage);
    connect(&recordingComparison_, &RecordingComparisonViewModel::uniqueAVPlayersChanged, this,
            &RecordingComparisonView::rebuildPlayers);
    updateRunning();
    updateImage();
    rebuildPlayers();
}

void RecordingComparisonView::updateRunning() {
    button_->setText(recordingComparison_.running() ? QStringLiteral("Stop") : QStringLiteral("Start"));
}

void RecordingComparisonView::updateImage() {
    const QImage& image = recordingComparison_.cgImage();
    frame_->setVisible(!image.isNull());
    // Filled into the square whatever its shape, as the comparison shows it.
    if (!image.isNull()) frame_->setPixmap(QPixmap::fromImage(image));
}

void RecordingComparisonView::rebuildPlayers() {
    while (QLayoutItem* item = players_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& entry : recordingComparison_.uniqueAVPlayers()) {
        auto* cell = new QWidget;
        auto* column = new QVBoxLayout(cell);
        column->addWidget(new QLabel(QString::fromStdString(entry.name)), 0, Qt::AlignHCenter);
        column->addWidget(new PlayerView(entry.avPlayer));
        players_->addWidget(cell);
    }
}

}  // namespace mnemix

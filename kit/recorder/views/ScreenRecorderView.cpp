#include "recorder/views/ScreenRecorderView.h"

#include <QLayoutItem>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "recorder/ScreenRecorderViewModel.h"
#include "recorder/views/ShotListHelpers.h"

namespace mnemix {

ScreenRecorderView::ScreenRecorderView(ScreenRecorderViewModel& screenRecorder, QWidget* parent)
    : QWidget(parent), screenRecorder_(screenRecorder), button_(new QPushButton(this)) {
    auto* stack = new QVBoxLayout(this);
    stack->addWidget(button_, 0, Qt::AlignLeft);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    list_ = new QVBoxLayout(content);
    list_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(content);
    stack->addWidget(scroll, 1);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (screenRecorder_.running())
            screenRecorder_.stop();
        else
            screenRecorder_.start();
    });
    connect(&screenRecorder_, &ScreenRecorderViewModel::runningChanged, this, &ScreenRecorderView::rebuild);
    connect(&screenRecorder_, &ScreenRecorderViewModel::shotsChanged, this, &ScreenRecorderView::rebuild);
    rebuild();
}

void ScreenRecorderView::rebuild() {
    button_->setText(screenRecorder_.running() ? QStringLiteral("Stop") : QStringLiteral("Start"));
    while (QLayoutItem* item = list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& shot : screenRecorder_.shots()) {
        const int height = shot.image.width() > 0 ? shot.image.height() * 400 / shot.image.width() : 0;
        list_->addWidget(debugviews::imageLabel(shot.image, 400, std::max(height, 1)));
        list_->addWidget(debugviews::dateLabel(shot.date));
    }
}

}  // namespace mnemix

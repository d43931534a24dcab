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
    list_ = debugviews::startStopColumn(this, button_);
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
    debugviews::clearForRebuild(button_, list_, screenRecorder_.running());
    for (const auto& shot : screenRecorder_.shots()) {
        const int height = shot.image.width() > 0 ? shot.image.height() * 400 / shot.image.width() : 0;
        list_->addWidget(debugviews::imageLabel(shot.image, 400, std::max(height, 1)));
        list_->addWidget(debugviews::dateLabel(shot.date));
    }
}

}  // namespace mnemix

#include "timeline/preview/ScrubPreviewView.h"

#include <QEvent>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "timeline/preview/ProgressiveFramePreviewLoader.h"
#include "timeline/slider/MnemixSliderView.h"

namespace tavrinox {

ScrubPreviewView::ScrubPreviewView(MnemixSliderView* slider, QWidget* parent, FrameAt frameAt,
                                   ProgressiveFramePreviewLoader* loader)
    : QLabel(parent), slider_(slider), frameAt_(std::move(frameAt)), loader_(loader) {
    setObjectName("scrubPreview");
    if (!loader_) loader_ = new ProgressiveFramePreviewLoader({}, this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet("border: 2px solid rgba(255, 255, 255, 200); border-radius: 4px; background: black;");
    hide();
    if (slider_) {
        slider_->knobView()->installEventFilter(this);
        slider_->knobPositionView()->installEventFilter(this);
    }
}

bool ScrubPreviewView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
            // After the knob took the event and moved.
            QTimer::singleShot(0, this, [this] { follow(); });
            break;
        case QEvent::MouseButtonRelease:
            QTimer::singleShot(0, this, [this] { end(); });
            break;
        default:
            break;
    }
    return QLabel::eventFilter(watched, event);
}

void ScrubPreviewView::follow() {
    if (!slider_ || !slider_->knobView()->isDragging()) return;
    const auto date = frameAt_ ? frameAt_(slider_->knobView()->position) : std::nullopt;
    if (!date) return;
    const std::string key = "scrub-" + std::to_string(std::llround(date->timeIntervalSince1970() * 600.0));
    if (key == currentKey_) return;
    if (!currentKey_.empty()) loader_->cancel(currentKey_);
    currentKey_ = key;
    QPointer<ScrubPreviewView> self(this);
    loader_->loadPreview(
        key, *date, std::nullopt, [self, key](const QImage& image, mnemix::MovFileResolution) {
            if (!self || self->currentKey_ != key || image.isNull()) return;
            const int height =
                static_cast<int>(std::lround(previewWidth * double(image.height()) / image.width()));
            self->setPixmap(QPixmap::fromImage(
                image.scaled(previewWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
            self->resize(previewWidth, height);
            self->place();
            self->show();
            self->raise();
        });
}

void ScrubPreviewView::end() {
    if (!currentKey_.empty()) loader_->cancel(currentKey_);
    currentKey_.clear();
    hide();
}

void ScrubPreviewView::place() {
    if (!slider_ || !parentWidget()) return;
    const QWidget* knob = slider_->knobView();
    const QPoint centre = knob->mapTo(parentWidget(), knob->rect().center());
    const int x = std::clamp(centre.x() - width() / 2, 0, std::max(0, parentWidget()->width() - width()));
    move(x, slider_->y() - 8 - height());
}

}  // namespace tavrinox

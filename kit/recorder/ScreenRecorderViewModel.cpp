#include "recorder/ScreenRecorderViewModel.h"

#include "common/MainThread.h"
#include "recorder/FrameGrabber.h"

namespace mnemix {

ScreenRecorderViewModel& ScreenRecorderViewModel::shared() {
    static ScreenRecorderViewModel* model = new ScreenRecorderViewModel(FrameGrabber::frameUpdates());
    return *model;
}

ScreenRecorderViewModel::ScreenRecorderViewModel(UpdatePublisher<FrameForPublish> publisher, QObject* parent)
    : QObject(parent), publisher_(std::move(publisher)) {}

void ScreenRecorderViewModel::start() {
    if (!assertMainThread() || running_) return;
    subscription_ =
        publisher_.subscribe([this](const std::string&, const FrameForPublish& frame,
                                    const std::optional<Data>& data) { handleFrame(frame, data); });
    FrameGrabber::livePreview = true;
    running_ = true;
    emit runningChanged(true);
}

void ScreenRecorderViewModel::stop() {
    if (!assertMainThread() || !running_) return;
    subscription_.reset();
    FrameGrabber::livePreview = false;
    running_ = false;
    emit runningChanged(false);
}

void ScreenRecorderViewModel::handleFrame(const FrameForPublish& frame, const std::optional<Data>& data) {
    if (!data) return;
    QImage image;
    if (!image.loadFromData(data->data(), static_cast<int>(data->size()))) return;
    const double seconds = frame.absoluteTime.isNumeric() ? frame.absoluteTime.seconds() : 0;
    shots_.insert(shots_.begin(), Shot{QUuid::createUuid(), Date::fromTimeIntervalSince1970(seconds), image});
    while (shots_.size() > maxShots) shots_.pop_back();
    emit shotsChanged();
}

}  // namespace mnemix

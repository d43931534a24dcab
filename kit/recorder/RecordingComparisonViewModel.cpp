#include "recorder/RecordingComparisonViewModel.h"

#include "common/MainThread.h"
#include "common/TracingTimer.h"
#include "framekit/MoviePreviewPlayer.h"
#include "recorder/FrameGrabber.h"
#include "recorder/MultiMovieWriter.h"
#include "recorder/Recorder.h"

namespace mnemix {

RecordingComparisonViewModel& RecordingComparisonViewModel::shared() {
    static RecordingComparisonViewModel* model = new RecordingComparisonViewModel();
    return *model;
}

RecordingComparisonViewModel::RecordingComparisonViewModel(QObject* parent) : QObject(parent) {}

RecordingComparisonViewModel::~RecordingComparisonViewModel() = default;

void RecordingComparisonViewModel::setCgImage(const QImage& image) {
    cgImage_ = image;
    emit cgImageChanged();
}

void RecordingComparisonViewModel::start() {
    if (!assertMainThread() || running_) return;
    FrameGrabber::livePreview = true;
    timer_ = TracingTimer::scheduledTimer(reloadInterval, true, [this](QTimer&) { reload(); });
    running_ = true;
    emit runningChanged(true);
}

void RecordingComparisonViewModel::toggle() {
    if (!assertMainThread()) return;
    if (!running_) {
        start();
        return;
    }
    FrameGrabber::livePreview = false;
    // Stopped comparisons keep no timer: a later start makes the only one.
    timer_.reset();
    running_ = false;
    emit runningChanged(false);
}

void RecordingComparisonViewModel::reload() {
    if (!running_) return;
    std::shared_ptr<Recorder> recorder = recorderSource_ ? recorderSource_() : nullptr;
    if (recorder && !recorder->isClosed()) recorder->flush([] {});
    if (!uniqueAVPlayers_.empty()) {
        for (const UniqueAVPlayer& entry : uniqueAVPlayers_) entry.avPlayer->reloadAndSeekToEnd();
        return;
    }
    const std::shared_ptr<MultiMovieWriter> writer = recorder ? recorder->currentWriter() : nullptr;
    if (!writer) return;
    for (const auto& movie : writer->writers()) {
        if (!movie || !movie->writerConfig().name.starts_with("high")) continue;
        const std::string url = movie->outputURL().string();
        uniqueAVPlayers_.push_back({QUuid::createUuid(), std::make_shared<MoviePreviewPlayer>(url), url,
                                    movie->writerConfig().name});
    }
    if (!uniqueAVPlayers_.empty()) emit uniqueAVPlayersChanged();
}

}  // namespace mnemix

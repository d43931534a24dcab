#include "framekit/MoviePreviewPlayer.h"

#include <QPointer>

#include "common/MainThread.h"
#include "framekit/MovieDecoder.h"

namespace mnemix {

MoviePreviewPlayer::MoviePreviewPlayer(std::string path, QObject* parent)
    : QObject(parent), path_(std::move(path)), decoder_(std::make_shared<MovieDecoder>(path_)) {}

MoviePreviewPlayer::~MoviePreviewPlayer() = default;

void MoviePreviewPlayer::reloadAndSeekToEnd() {
    if (!assertMainThread()) return;
    if (inFlight_) {
        again_ = true;
        return;
    }
    inFlight_ = true;
    queue_.async([decoder = decoder_, self = QPointer<MoviePreviewPlayer>(this)] {
        QImage image;
        try {
            if (auto last = decoder->lastFrame()) image = std::move(*last);
        } catch (const std::exception&) {
            // A movie that cannot be opened (yet) simply shows nothing.
        }
        runOnMain([self, image = std::move(image)]() mutable {
            if (self) self->deliver(std::move(image));
        });
    });
}

void MoviePreviewPlayer::deliver(QImage image) {
    inFlight_ = false;
    ++reloads_;
    if (image.isNull()) {
        status_ = Status::failed;
    } else {
        status_ = Status::readyToPlay;
        image_ = std::move(image);
    }
    emit statusChanged();
    if (again_) {
        again_ = false;
        reloadAndSeekToEnd();
    }
}

}  // namespace mnemix

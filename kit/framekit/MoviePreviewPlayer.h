#pragma once

#include <QImage>
#include <QObject>
#include <memory>
#include <mutex>
#include <string>

#include "common/DispatchQueue.h"

namespace mnemix {

class MovieDecoder;

// Shows the end of a movie that may still be written: each reload opens the
// file anew on the player's own queue and decodes its last frame, which is
// handed to the main thread. Made and used on the main thread.
class MoviePreviewPlayer : public QObject {
    Q_OBJECT

public:
    enum class Status { unknown, readyToPlay, failed };

    explicit MoviePreviewPlayer(std::string path, QObject* parent = nullptr);
    ~MoviePreviewPlayer() override;

    const std::string& path() const { return path_; }
    // The last picture shown; null until the first reload succeeded.
    const QImage& image() const { return image_; }
    Status status() const { return status_; }
    // How many reloads have delivered their outcome.
    int reloads() const { return reloads_; }

    // Opens the movie again and moves to its last frame. A reload asked for
    // while one is under way is merged into it.
    void reloadAndSeekToEnd();

signals:
    // A reload finished: the status and, when ready, the picture changed.
    void statusChanged();

private:
    void deliver(QImage image);

    std::string path_;
    QImage image_;
    Status status_ = Status::unknown;
    int reloads_ = 0;
    bool inFlight_ = false;
    bool again_ = false;
    // Guards the decoder against the destructor; used on queue_ only.
    std::shared_ptr<MovieDecoder> decoder_;
    DispatchQueue queue_{"RecordingComparison.player"};
};

}  // namespace mnemix

#pragma once

#include <QImage>
#include <QObject>
#include <QUuid>
#include <vector>

#include "common/Date.h"
#include "db/UpdatePublisher.h"
#include "recorder/Frame.h"

namespace mnemix {

// The grabbed-frames pane's model: while running, the ten newest frames the
// grabber publishes (room "FrameForPublish"), newest first. The shots stay
// after stopping. Main thread only.
class ScreenRecorderViewModel : public QObject {
    Q_OBJECT

public:
    struct Shot {
        QUuid id;
        Date date;
        QImage image;
    };

    static constexpr std::size_t maxShots = 10;

    static ScreenRecorderViewModel& shared();
    explicit ScreenRecorderViewModel(UpdatePublisher<FrameForPublish> publisher, QObject* parent = nullptr);

    const std::vector<Shot>& shots() const { return shots_; }
    bool running() const { return running_; }

    // Subscribes and turns the grabber's publication on; nothing when running.
    void start();
    // Ends the subscription and the publication; nothing when stopped.
    void stop();

signals:
    void shotsChanged();
    void runningChanged(bool running);

private:
    void handleFrame(const FrameForPublish& frame, const std::optional<Data>& data);

    UpdatePublisher<FrameForPublish> publisher_;
    std::vector<Shot> shots_;
    UpdateSubscription subscription_;
    bool running_ = false;
};

}  // namespace mnemix

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "framekit/FramePlayer.h"
#include "framekit/RequestMonitor.h"

namespace mnemix {

class FrameReader;

// A ready-made debug player for one frame reader: it makes a FramePlayer,
// is its delegate, and keeps the few values a debug view shows (frame
// count and index, the shown frame's time and movie file, a slider's
// position and range), refreshed at most ten times a second. Main thread
// only; `changed` tells views to read the values again.
//
// The reader must outlive the model. Without a storage session the model
// hands the reader the folder's movie offline manager, when the folder has
// a destination.
class FramePlayerModel : public QObject, private FramePlayerDelegate {
    Q_OBJECT

public:
    static inline const QString offlineStatusText = QStringLiteral("no configured");
    static constexpr double refreshInterval = 0.1;

    explicit FramePlayerModel(FrameReader& frameReader);
    ~FramePlayerModel() override;
    FramePlayerModel(const FramePlayerModel&) = delete;
    FramePlayerModel& operator=(const FramePlayerModel&) = delete;

    // Stops the refresh and the reader's events, and detaches the player
    // from the reader; the values keep their last state. Once, when the
    // view that shows the model goes away.
    void free();

    // The player this model drives. A view that shows it takes it as a
    // child; otherwise the model deletes it.
    FramePlayer* framePlayer() const { return framePlayer_; }
    FrameReader& frameReader() const { return frameReader_; }
    // The history of the reader's cloud fetches that the "Requests" window
    // shows.
    RequestMonitor& requestMonitor() const { return *requestMonitor_; }

    int frameCount() const { return frameCount_; }
    // The index last set through the slider position (not clamped).
    int frameIndex() const { return frameIndex_; }
    // The shown frame's time ("dd.MM.yyyy HH:mm:ss.SSSS", UTC) and movie
    // file; empty while none is shown.
    const QString& time() const { return time_; }
    const QString& file() const { return file_; }
    // The movie file of the player's current movie player, also before a
    // refresh.
    QString currentFile() const;
    double sliderPos() const { return sliderPos_; }
    // Moves the player to the position's whole index.
    void setSliderPos(double position);
    // 0 ... frame count − 1, and 0 ... 0 without frames.
    std::pair<double, double> sliderRange() const { return sliderRange_; }

    // The status bar of the reader's movie offline manager, or
    // `offlineStatusText` while it has none; `changed` tells when that may
    // differ.
    QWidget* offlineStatusView(QWidget* parent) const;

    // One refresh tick: the texts and the slider follow the player once it
    // reported a change.
    void refresh();

signals:
    void changed();

private:
    void playerDidChange(FramePlayer& player, const std::shared_ptr<CachedPlayer>& moviePlayer) override;
    void speedDidChange(FramePlayer& player, PlayerSpeed speed) override;
    void positionDidChange(FramePlayer& player, int frameIndex) override;
    void outputMediaWillChange(FramePlayer& player, bool willChange) override;
    void requestNextSegment(FramePlayer& player, int frameOffset) override;
    void requestPreviousSegment(FramePlayer& player, int frameOffset) override;
    bool handleScrollWheelEvent(FramePlayer& player, const QWheelEvent& event, double delta) override;
    void didFinishPlayback(FramePlayer& player, PlayerSpeed speed) override;

    void framesCountDidChange();
    void framesDidChange();
    void updateSliderRange();

    FrameReader& frameReader_;
    std::unique_ptr<RequestMonitor> requestMonitor_;
    QPointer<FramePlayer> framePlayer_;
    std::unique_ptr<QTimer> timer_;
    std::vector<QMetaObject::Connection> subscriptions_;
    // The delegate's writes and the refresh's reads.
    mutable std::mutex mutex_;
    bool needsInfoUpdate_ = false;
    QString currentFile_;
    int frameCount_ = 0;
    int frameIndex_ = 0;
    QString time_;
    QString file_;
    double sliderPos_ = 0;
    std::pair<double, double> sliderRange_{0, 0};
};

}  // namespace mnemix

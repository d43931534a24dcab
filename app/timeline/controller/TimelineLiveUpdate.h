#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/Date.h"

class QObject;
class QTimer;

namespace mnemix {
class Debouncer;
}

namespace tavrinox {

struct MnemixModeServices;
struct TimelineViews;

// The 0.1 s tick while the timeline is shown: it brings the controls up to
// the shown frame (the knob, its date, the recorded screens, the date
// picker's day, the strip's bar, the frame's annotations and the call
// details), and only after something marked them stale. 0.75 s after the
// last change the extensions hear the shown frame's position. Also the
// slider's seek and the knob's text. The timeline controller owns one.
// Main thread only.
class TimelineLiveUpdate {
public:
    struct Host {
        // True once after the controls were marked stale (and clears the mark).
        std::function<bool()> takeNeedsUpdate;
        // The timeline's services, read at each use.
        std::function<const MnemixModeServices&()> services;
        std::function<void(std::vector<QRectF>)> setScreens;
        // The shown frame changed: its annotations.
        std::function<void(mnemix::Date)> frameDidChange;
        // What the timer calls every tick.
        std::function<void()> tick;
        // False once the timeline is gone: a late notice is dropped.
        std::function<std::weak_ptr<bool>()> alive;
    };

    // Extensions hear the shown frame this long after the last change.
    static constexpr double positionNotificationDelay = 0.75;
    static constexpr double updateInterval = 0.1;

    TimelineLiveUpdate(TimelineViews& views, Host host);
    ~TimelineLiveUpdate();

    // The view appeared: the tick runs, owned by `owner`; it disappeared:
    // the tick stops.
    void start(QObject* owner);
    void stop();
    void tick();
    // The slider's click or drag at a fraction of its length.
    void seekToProgress(double fraction);
    QString dateLabel(int index) const;
    std::int64_t lastNotificationPos() const { return lastNotificationPos_; }

private:
    void notifyPositionChange();

    TimelineViews& v_;
    Host host_;
    QPointer<QTimer> timer_;
    // Tells extensions the position once the user stops moving.
    std::unique_ptr<mnemix::Debouncer> extNotifier_;
    std::int64_t lastNotificationPos_ = 0;
};

}  // namespace tavrinox

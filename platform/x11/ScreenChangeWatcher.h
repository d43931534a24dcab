#pragma once

#include <QObject>
#include <memory>

#include "platform/x11/XConnection.h"

class QSocketNotifier;

namespace platform {

// Tells the main thread when the screen layout may have changed: RandR's
// screen, CRTC and output notices (a mode set, a monitor added, moved or
// removed, the root resized). Keeps its own display connection. Without a
// display or RandR it stays silent. The X server sends no notice for a
// monitor defined by hand (RandR 1.5 SetMonitor, `xrandr --setmonitor`).
class ScreenChangeWatcher : public QObject {
    Q_OBJECT
public:
    explicit ScreenChangeWatcher(QObject* parent = nullptr);
    ~ScreenChangeWatcher() override;

    bool isWatching() const;

signals:
    // Once per batch of notices.
    void changed();

private:
    void readEvents();

    std::unique_ptr<XConnection> connection_;
    QSocketNotifier* notifier_ = nullptr;  // owned as a child
    std::uint8_t firstEvent_ = 0;
};

}  // namespace platform

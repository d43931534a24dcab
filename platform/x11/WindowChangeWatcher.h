#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "platform/x11/XConnection.h"

class QSocketNotifier;

namespace platform {

// Tells the main thread when the window list may have changed: the client
// list or its stacking order, the active window, the current desktop, or a
// client's title, state or geometry. Keeps its own display connection, so
// events never mix with other requests. Without a display it stays silent.
class WindowChangeWatcher : public QObject {
    Q_OBJECT
public:
    enum Change : unsigned {
        clientList = 1u << 0,      // _NET_CLIENT_LIST(_STACKING): windows came, went or restacked
        activeWindow = 1u << 1,    // _NET_ACTIVE_WINDOW
        currentDesktop = 1u << 2,  // _NET_CURRENT_DESKTOP
        windowProperty = 1u << 3,  // a client's title, state, desktop ...
        windowGeometry = 1u << 4,  // a client moved, resized, was mapped or unmapped
    };

    explicit WindowChangeWatcher(QObject* parent = nullptr);
    ~WindowChangeWatcher() override;

    bool isWatching() const;

signals:
    // Once per batch of X events, with the Change bits seen in it.
    void changed(unsigned changes);

private:
    void readEvents();
    void watchClients();

    std::unique_ptr<XConnection> connection_;
    QSocketNotifier* notifier_ = nullptr;  // owned as a child
    std::vector<std::uint32_t> watched_;
};

}  // namespace platform

#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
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

    // `clients` false: only the root window's lists, active window and
    // desktop, none of the clients' own changes.
    explicit WindowChangeWatcher(QObject* parent = nullptr, bool clients = true);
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
    bool clients_;
    std::vector<std::uint32_t> watched_;
};

// The window of another process the user was last in: the active window
// when it is another process's; while one of this process's windows or
// none is active (just after one of ours closed, before the window manager
// hands the focus on), the last such window that was active since the
// first call of shared(), unless it is gone. Main thread only.
class OtherProcessFocus : public QObject {
    Q_OBJECT
public:
    static OtherProcessFocus& shared();
    std::optional<std::uint32_t> window();

private:
    OtherProcessFocus();
    void update();

    WindowChangeWatcher watcher_;
    std::optional<std::uint32_t> last_;
};

}  // namespace platform

#pragma once

#include <QPointF>
#include <QRect>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/XConnection.h"

namespace platform {

// A mapped override-redirect window: a menu, tooltip or drop-down list that
// the window manager never sees, so it is in no client list. Who owns it is
// what the client says: its own _NET_WM_PID, else that of the window it is
// transient for, else that of its client leader.
struct OverlayWindow {
    std::uint32_t number = 0;
    QRect rootRect;                  // border included, in root coordinates
    std::int32_t pid = 0;            // 0 when no window says
    std::uint32_t transientFor = 0;  // WM_TRANSIENT_FOR, 0 when unset
    std::uint32_t clientLeader = 0;  // WM_CLIENT_LEADER, 0 when unset
};

// The override-redirect children of the root that are viewable, front to
// back, leaving out the window manager's frames of managed clients (some
// window managers make their frames override-redirect). Empty without a
// display.
std::vector<OverlayWindow> overlayWindows(XConnection& x = XConnection::shared());

// Where the pointer is, in root coordinates (origin at the root's top-left,
// y down); nullopt without a display or when the pointer is on another
// screen of the display.
std::optional<QPointF> pointerLocation(XConnection& x = XConnection::shared());

}  // namespace platform

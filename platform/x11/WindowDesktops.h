#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/XConnection.h"

namespace platform {

// _NET_WM_DESKTOP's value for "every desktop".
inline constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

// Puts a top-level window on every virtual desktop. A mapped window asks the
// window manager; an unmapped one gets the property written for the manager
// to read when it maps. False without a display.
bool setOnAllDesktops(std::uint32_t window, XConnection& x = XConnection::shared());

// The window's _NET_WM_DESKTOP; none when unset or without a display.
std::optional<std::uint32_t> windowDesktop(std::uint32_t window, XConnection& x = XConnection::shared());

// The window manager's virtual desktops (_NET_NUMBER_OF_DESKTOPS,
// _NET_CURRENT_DESKTOP, _NET_DESKTOP_NAMES): `names` holds one entry per
// desktop, empty where the manager names none.
struct VirtualDesktops {
    std::uint32_t count = 0;
    std::optional<std::uint32_t> current;
    std::vector<QString> names;
};

// None without a display or when the manager does not say how many
// desktops it has.
std::optional<VirtualDesktops> virtualDesktops(XConnection& x = XConnection::shared());

// Where the X server has the window's top-left corner, in root coordinates;
// none when the window is gone or without a display. A toolkit can hold a
// stale place for a window that a reparenting window manager placed while
// the toolkit asked (it never hears of the frame's later move).
std::optional<QPoint> windowRootOrigin(std::uint32_t window, XConnection& x = XConnection::shared());

// Whether a compositing manager runs on the display's screen (someone owns
// _NET_WM_CM_S<screen>): only then do translucent windows blend with what
// lies behind them. False without a display.
bool compositorRunning(XConnection& x = XConnection::shared());

// Brings Qt's idea of a shown top-level window's place back to where the X
// server has it, so drags, clamps, popups and clicks aimed at it start from
// the right place. Call it once the window is exposed (the manager has
// placed the frame by then).
void syncPositionWithServer(QWidget* window, XConnection& x = XConnection::shared());

}  // namespace platform

#pragma once

#include <cstdint>

#include "platform/x11/XConnection.h"

namespace platform {

// Shows or hides a top-level window's taskbar entry (_NET_WM_STATE_SKIP_TASKBAR).
// A mapped window asks the window manager; an unmapped one gets the state
// written for the manager to read when it maps. False without a display.
bool setSkipTaskbar(std::uint32_t window, bool skip, XConnection& x = XConnection::shared());

// Whether the window's _NET_WM_STATE holds _NET_WM_STATE_SKIP_TASKBAR.
bool isSkipTaskbar(std::uint32_t window, XConnection& x = XConnection::shared());

}  // namespace platform

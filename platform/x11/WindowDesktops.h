#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace platform

#pragma once

// Private to the sources in platform/x11.

#include <cstdint>
#include <optional>

#include "platform/x11/XcbDetail.h"

namespace platform::xcb_detail {

// Selects XInput 2 raw events (XCB_INPUT_XI_EVENT_MASK_RAW_* bits) of all
// master devices on the root window. Gives the extension's major opcode, by
// which its events are told apart; nullopt without a display or without
// XInput 2.1, which raw events on the root need.
std::optional<std::uint8_t> selectRootRawEvents(XConnection::Impl& x, std::uint32_t mask);

}  // namespace platform::xcb_detail

#include "platform/x11/RawInput.h"

#include <xcb/xinput.h>

namespace platform::xcb_detail {

std::optional<std::uint8_t> selectRootRawEvents(XConnection::Impl& x, std::uint32_t mask) {
    if (!x.usable()) return std::nullopt;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.c(), &xcb_input_id);
    if (!extension || !extension->present) return std::nullopt;
    Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(x.c(), xcb_input_xi_query_version(x.c(), 2, 2), nullptr));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
        return std::nullopt;

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } selection{};
    selection.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    selection.head.mask_len = 1;
    selection.bits = mask;
    Reply<xcb_generic_error_t> error(
        xcb_request_check(x.c(), xcb_input_xi_select_events_checked(x.c(), x.root, 1, &selection.head)));
    if (error) return std::nullopt;
    return extension->major_opcode;
}

}  // namespace platform::xcb_detail

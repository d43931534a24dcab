#include "platform/x11/WindowDesktops.h"

#include "platform/x11/XcbDetail.h"

namespace platform {

using xcb_detail::Reply;

bool setOnAllDesktops(std::uint32_t window, XConnection& connection) {
    XConnection::Impl& x = connection.impl();
    if (!x.usable() || window == XCB_NONE) return false;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.c(), xcb_get_window_attributes(x.c(), window), nullptr));
    if (!attributes) return false;
    // An unmapped window may be in the window manager's hands already (its
    // properties read, not yet mapped), where only the request reaches it:
    // it gets both.
    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        const std::uint32_t value = allDesktops;
        xcb_change_property(x.c(), XCB_PROP_MODE_REPLACE, window, x.ewmh._NET_WM_DESKTOP, XCB_ATOM_CARDINAL,
                            32, 1, &value);
    }
    xcb_ewmh_request_change_wm_desktop(&x.ewmh, x.screenNumber, window, allDesktops,
                                       XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
    xcb_flush(x.c());
    return true;
}

std::optional<VirtualDesktops> virtualDesktops(XConnection& connection) {
    XConnection::Impl& x = connection.impl();
    if (!x.usable()) return std::nullopt;
    VirtualDesktops desktops;
    if (!xcb_ewmh_get_number_of_desktops_reply(
            &x.ewmh, xcb_ewmh_get_number_of_desktops(&x.ewmh, x.screenNumber), &desktops.count, nullptr))
        return std::nullopt;
    std::uint32_t current = 0;
    if (xcb_ewmh_get_current_desktop_reply(&x.ewmh, xcb_ewmh_get_current_desktop(&x.ewmh, x.screenNumber),
                                           &current, nullptr))
        desktops.current = current;
    desktops.names.resize(desktops.count);
    xcb_ewmh_get_utf8_strings_reply_t names{};
    if (xcb_ewmh_get_desktop_names_reply(&x.ewmh, xcb_ewmh_get_desktop_names(&x.ewmh, x.screenNumber), &names,
                                         nullptr)) {
        // NUL-separated, the last one may lack its NUL.
        std::uint32_t index = 0;
        std::uint32_t start = 0;
        for (std::uint32_t i = 0; i <= names.strings_len && index < desktops.count; ++i) {
            if (i == names.strings_len || names.strings[i] == '\0') {
                if (i > start || i < names.strings_len)
                    desktops.names[index++] = QString::fromUtf8(names.strings + start, int(i - start));
                start = i + 1;
            }
        }
        xcb_ewmh_get_utf8_strings_reply_wipe(&names);
    }
    return desktops;
}

bool compositorRunning(XConnection& connection) {
    XConnection::Impl& x = connection.impl();
    if (!x.usable()) return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x.c(), xcb_ewmh_get_wm_cm_owner(&x.ewmh, x.screenNumber), nullptr));
    return owner && owner->owner != XCB_NONE;
}

std::optional<std::uint32_t> windowDesktop(std::uint32_t window, XConnection& connection) {
    XConnection::Impl& x = connection.impl();
    if (!x.usable() || window == XCB_NONE) return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x.c(), xcb_get_property(x.c(), 0, window, x.ewmh._NET_WM_DESKTOP, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply) return std::nullopt;
    const auto values = xcb_detail::propertyValues(reply.get());
    if (values.empty()) return std::nullopt;
    return values.front();
}

std::optional<QPoint> windowRootOrigin(std::uint32_t window, XConnection& connection) {
    XConnection::Impl& x = connection.impl();
    if (!x.usable() || window == XCB_NONE) return std::nullopt;
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        x.c(), xcb_translate_coordinates(x.c(), window, x.root, 0, 0), nullptr));
    if (!origin) return std::nullopt;
    return QPoint(origin->dst_x, origin->dst_y);
}

void syncPositionWithServer(QWidget* window, XConnection& connection) {
    if (!window || !window->isWindow() || !window->isVisible() || !window->windowHandle()) return;
    const auto real = windowRootOrigin(static_cast<std::uint32_t>(window->winId()), connection);
    if (!real) return;
    const QPoint believed = window->geometry().topLeft();
    if (*real != believed) window->move(window->pos() + (*real - believed));
}

}  // namespace platform

#include "platform/x11/TaskbarPresence.h"

#include <algorithm>
#include <vector>

#include "platform/x11/XcbDetail.h"

namespace platform {

using xcb_detail::Reply;

namespace {

std::vector<std::uint32_t> wmState(XConnection::Impl& x, xcb_window_t window) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x.c(), xcb_get_property(x.c(), 0, window, x.ewmh._NET_WM_STATE, XCB_ATOM_ATOM, 0, 64), nullptr));
    return reply ? xcb_detail::propertyValues(reply.get()) : std::vector<std::uint32_t>{};
}

}  // namespace

bool setSkipTaskbar(std::uint32_t window, bool skip, XConnection& connection) {
    XConnection::Impl& x = connection.impl();
    if (!x.usable() || window == XCB_NONE) return false;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.c(), xcb_get_window_attributes(x.c(), window), nullptr));
    if (!attributes) return false;
    const xcb_atom_t atom = x.ewmh._NET_WM_STATE_SKIP_TASKBAR;
    // An unmapped window may be in the window manager's hands already (its
    // properties read, not yet mapped: the toolkit maps on a connection of
    // its own), where only the request reaches it: it gets both.
    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        std::vector<std::uint32_t> atoms = wmState(x, window);
        atoms.erase(std::remove(atoms.begin(), atoms.end(), atom), atoms.end());
        if (skip) atoms.push_back(atom);
        xcb_change_property(x.c(), XCB_PROP_MODE_REPLACE, window, x.ewmh._NET_WM_STATE, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
    }
    xcb_ewmh_request_change_wm_state(&x.ewmh, x.screenNumber, window,
                                     skip ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE, atom, XCB_NONE,
                                     XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
    xcb_flush(x.c());
    return true;
}

bool isSkipTaskbar(std::uint32_t window, XConnection& connection) {
    XConnection::Impl& x = connection.impl();
    if (!x.usable() || window == XCB_NONE) return false;
    const std::vector<std::uint32_t> atoms = wmState(x, window);
    return std::find(atoms.begin(), atoms.end(), x.ewmh._NET_WM_STATE_SKIP_TASKBAR) != atoms.end();
}

}  // namespace platform

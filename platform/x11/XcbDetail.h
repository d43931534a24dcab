#pragma once

// Private to the sources in platform/x11: xcb types stay out of every header
// that the rest of the code includes.

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <QByteArray>
#include <QRect>
#include <QString>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/XConnection.h"

namespace platform {

namespace xcb_detail {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Every xcb reply and error is malloc'd and owned by the caller.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The bytes of a property reply, empty when there is none.
QByteArray propertyBytes(const xcb_get_property_reply_t* reply);

// Text of a STRING (Latin-1) or UTF8_STRING property; nullopt when unset.
std::optional<QString> propertyText(const XConnection::Impl& x, const xcb_get_property_reply_t* reply);

// 32-bit values of a CARDINAL/ATOM/WINDOW property.
std::vector<std::uint32_t> propertyValues(const xcb_get_property_reply_t* reply);

// The main screen's rectangle in root coordinates (the RandR primary monitor,
// else the one at the root origin, else the first; the whole root when RandR
// gives none), from the monitors asked for beforehand: the question shares
// a round trip with the caller's others (readers of the window list and of
// input ask for it many times a second).
xcb_randr_get_monitors_cookie_t requestMonitors(const XConnection::Impl& x);
QRect mainScreenRootRect(const XConnection::Impl& x, xcb_randr_get_monitors_cookie_t monitors);

// The process ids of the clients that own `windows`, as the X server knows
// them (X Resource 1.2), in their order; 0 where the server cannot tell (a
// client over the network, a window already gone, no extension). For
// clients that do not name their process in _NET_WM_PID.
std::vector<std::int32_t> clientPids(const XConnection::Impl& x, const std::vector<xcb_window_t>& windows);

// Selects property and structure events on each of `clients` not in
// `watched` (sorted), then makes `watched` the clients, sorted. A
// connection that watches every client calls it with each new list.
void watchClients(const XConnection::Impl& x, std::vector<xcb_window_t> clients,
                  std::vector<xcb_window_t>& watched);

}  // namespace xcb_detail

struct XConnection::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_ewmh_connection_t ewmh{};
    bool ewmhReady = false;
    int screenNumber = 0;
    xcb_window_t root = XCB_NONE;
    std::uint16_t rootWidth = 0;
    std::uint16_t rootHeight = 0;
    // Atoms EWMH does not carry.
    xcb_atom_t gtkApplicationId = XCB_NONE;
    xcb_atom_t windowOpacity = XCB_NONE;
    xcb_atom_t edid = XCB_NONE;
    // The server tells a client's process id (X Resource 1.2 and later).
    bool clientIdsKnown = false;

    bool usable() const { return connection && ewmhReady && !xcb_connection_has_error(connection); }
    xcb_connection_t* c() const { return connection; }

    ~Impl();
};

}  // namespace platform

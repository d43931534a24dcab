#include "platform/x11/OverlayWindows.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/x11/XcbDetail.h"

namespace platform {

using xcb_detail::Reply;

namespace {

xcb_atom_t clientLeaderAtom(xcb_connection_t* c) {
    static const char name[] = "WM_CLIENT_LEADER";
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

std::uint32_t firstValue(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    const auto values = xcb_detail::propertyValues(reply.get());
    return values.empty() ? 0 : values.front();
}

xcb_get_property_cookie_t windowProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom,
                                         xcb_atom_t type) {
    return xcb_get_property(c, 0, w, atom, type, 0, 1);
}

// The children of the root that hold the managed clients: the clients
// themselves, or the frames a reparenting window manager put around them.
std::set<xcb_window_t> clientTopLevels(XConnection::Impl& x) {
    std::set<xcb_window_t> tops;
    xcb_connection_t* c = x.c();
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(&x.ewmh, xcb_ewmh_get_client_list(&x.ewmh, x.screenNumber), &list,
                                        nullptr))
        return tops;
    std::vector<xcb_window_t> level(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);
    // Walk up one level per round, every request of a round in flight at once.
    for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(level.size());
        for (xcb_window_t w : level) cookies.push_back(xcb_query_tree(c, w));
        std::vector<xcb_window_t> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookies[i], nullptr));
            if (!tree) continue;
            if (tree->parent == x.root || tree->parent == XCB_NONE)
                tops.insert(level[i]);
            else
                next.push_back(tree->parent);
        }
        level = std::move(next);
    }
    return tops;
}

}  // namespace

std::vector<OverlayWindow> overlayWindows(XConnection& connection) {
    std::vector<OverlayWindow> result;
    if (!connection.isConnected()) return result;
    XConnection::Impl& x = connection.impl();
    if (!x.usable()) return result;
    xcb_connection_t* c = x.c();

    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x.root), nullptr));
    if (!tree) return result;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    attributeCookies.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
    std::vector<xcb_window_t> candidates;  // bottom to top, as the root lists them
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
        if (a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE &&
            a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            candidates.push_back(children[i]);
    }
    if (candidates.empty()) return result;

    const std::set<xcb_window_t> managed = clientTopLevels(x);
    std::erase_if(candidates, [&](xcb_window_t w) { return managed.contains(w); });

    const xcb_atom_t leaderAtom = clientLeaderAtom(c);
    struct Pending {
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t pid, transientFor, leader;
    };
    std::vector<Pending> pending;
    pending.reserve(candidates.size());
    for (xcb_window_t w : candidates) {
        Pending p;
        p.geometry = xcb_get_geometry(c, w);
        p.pid = windowProperty(c, w, x.ewmh._NET_WM_PID, XCB_ATOM_CARDINAL);
        p.transientFor = windowProperty(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        p.leader = windowProperty(c, w, leaderAtom, XCB_ATOM_WINDOW);
        pending.push_back(p);
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, pending[i].geometry, nullptr));
        OverlayWindow w;
        w.number = candidates[i];
        w.pid = std::int32_t(firstValue(c, pending[i].pid));
        w.transientFor = firstValue(c, pending[i].transientFor);
        w.clientLeader = leaderAtom == XCB_NONE ? 0 : firstValue(c, pending[i].leader);
        if (!g) continue;
        const int border = g->border_width;
        w.rootRect = QRect(g->x, g->y, g->width + 2 * border, g->height + 2 * border);
        result.push_back(w);
    }
    // The owner's pid through the windows it points at.
    for (OverlayWindow& w : result) {
        for (std::uint32_t other : {w.transientFor, w.clientLeader}) {
            if (w.pid > 0 || other == 0) continue;
            w.pid =
                std::int32_t(firstValue(c, windowProperty(c, other, x.ewmh._NET_WM_PID, XCB_ATOM_CARDINAL)));
        }
    }
    std::reverse(result.begin(), result.end());
    return result;
}

std::optional<QPointF> pointerLocation(XConnection& connection) {
    if (!connection.isConnected()) return std::nullopt;
    const XConnection::Impl& x = connection.impl();
    xcb_connection_t* c = x.c();
    Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, x.root), nullptr));
    if (!pointer || !pointer->same_screen) return std::nullopt;
    return QPointF(pointer->root_x, pointer->root_y);
}

}  // namespace platform

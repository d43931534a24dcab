#include "platform/x11/XConnection.h"

#include <algorithm>
#include <cstring>

#include "platform/x11/XcbDetail.h"

namespace platform {

namespace xcb_detail {

QByteArray propertyBytes(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_NONE) return {};
    const int length = xcb_get_property_value_length(reply);
    if (length <= 0) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
}

std::optional<QString> propertyText(const XConnection::Impl& x, const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_NONE || reply->format != 8) return std::nullopt;
    QByteArray bytes = propertyBytes(reply);
    // Some clients end the text with a NUL.
    while (bytes.endsWith('\0')) bytes.chop(1);
    if (x.ewmhReady && reply->type == x.ewmh.UTF8_STRING) return QString::fromUtf8(bytes);
    return QString::fromLatin1(bytes);
}

std::vector<std::uint32_t> propertyValues(const xcb_get_property_reply_t* reply) {
    std::vector<std::uint32_t> values;
    if (!reply || reply->type == XCB_NONE || reply->format != 32) return values;
    const int count = xcb_get_property_value_length(reply) / 4;
    values.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0) std::memcpy(values.data(), xcb_get_property_value(reply), values.size() * 4);
    return values;
}

void watchClients(const XConnection::Impl& x, std::vector<xcb_window_t> clients,
                  std::vector<xcb_window_t>& watched) {
    std::sort(clients.begin(), clients.end());
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (xcb_window_t w : clients)
        if (!std::binary_search(watched.begin(), watched.end(), w))
            xcb_change_window_attributes(x.c(), w, XCB_CW_EVENT_MASK, &mask);
    watched = std::move(clients);
}

std::vector<std::int32_t> clientPids(const XConnection::Impl& x, const std::vector<xcb_window_t>& windows) {
    std::vector<std::int32_t> pids(windows.size(), 0);
    if (!x.clientIdsKnown || !x.usable()) return pids;
    // All requests go out before the first reply is awaited: one round trip.
    std::vector<xcb_res_query_client_ids_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t w : windows) {
        const xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        cookies.push_back(xcb_res_query_client_ids(x.c(), 1, &spec));
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        Reply<xcb_res_query_client_ids_reply_t> reply(
            xcb_res_query_client_ids_reply(x.c(), cookies[i], nullptr));
        if (!reply) continue;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
             xcb_res_client_id_value_next(&it)) {
            if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) ||
                xcb_res_client_id_value_value_length(it.data) < 1)
                continue;
            pids[i] = static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
            break;
        }
    }
    return pids;
}

}  // namespace xcb_detail

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_detail::Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

}  // namespace

XConnection::Impl::~Impl() {
    if (ewmhReady) xcb_ewmh_connection_wipe(&ewmh);
    // xcb hands back an error object even when connecting fails; it must still be freed.
    if (connection) xcb_disconnect(connection);
}

XConnection::XConnection(const std::string& displayName) : impl_(std::make_unique<Impl>()) {
    Impl& x = *impl_;
    x.connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &x.screenNumber);
    if (!x.connection || xcb_connection_has_error(x.connection)) return;

    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x.connection));
    for (int i = 0; it.rem && i < x.screenNumber; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    x.root = it.data->root;
    x.rootWidth = it.data->width_in_pixels;
    x.rootHeight = it.data->height_in_pixels;

    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(x.connection, &x.ewmh);
    if (!cookies) return;
    // Frees the cookies; on failure the atoms are already released.
    x.ewmhReady = xcb_ewmh_init_atoms_replies(&x.ewmh, cookies, nullptr) != 0;
    if (!x.ewmhReady) return;

    x.gtkApplicationId = internAtom(x.connection, "_GTK_APPLICATION_ID");
    x.windowOpacity = internAtom(x.connection, "_NET_WM_WINDOW_OPACITY");
    x.edid = internAtom(x.connection, "EDID");

    const xcb_query_extension_reply_t* res = xcb_get_extension_data(x.connection, &xcb_res_id);
    if (res && res->present) {
        xcb_detail::Reply<xcb_res_query_version_reply_t> version(
            xcb_res_query_version_reply(x.connection, xcb_res_query_version(x.connection, 1, 2), nullptr));
        x.clientIdsKnown = version && (version->server_major > 1 ||
                                       (version->server_major == 1 && version->server_minor >= 2));
    }
}

XConnection::~XConnection() = default;

bool XConnection::isConnected() const {
    return impl_->usable();
}

int XConnection::fileDescriptor() const {
    return impl_->usable() ? xcb_get_file_descriptor(impl_->connection) : -1;
}

XConnection& XConnection::shared() {
    static XConnection connection;
    return connection;
}

std::optional<std::string> rootWindowText(const std::string& property, XConnection& x) {
    if (!x.isConnected()) return std::nullopt;
    xcb_connection_t* c = x.impl().c();
    xcb_detail::Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(property.size()), property.data()), nullptr));
    if (!atom || atom->atom == XCB_NONE) return std::nullopt;
    xcb_detail::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, x.impl().root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
    const auto text = xcb_detail::propertyText(x.impl(), reply.get());
    if (!text) return std::nullopt;
    return text->toStdString();
}

}  // namespace platform

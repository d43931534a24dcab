#include "platform/x11/WindowList.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <mutex>

#include "platform/x11/Displays.h"
#include "platform/x11/XcbDetail.h"

namespace platform {

using xcb_detail::Reply;

namespace {

struct Cookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t pid, netName, wmName, wmClass, extents, type, state, desktop, gtkId, opacity;
};

xcb_get_property_cookie_t property(const XConnection::Impl& x, xcb_window_t w, xcb_atom_t atom,
                                   xcb_atom_t type, std::uint32_t longs) {
    return xcb_get_property(x.c(), 0, w, atom, type, 0, longs);
}

Reply<xcb_get_property_reply_t> propertyReply(const XConnection::Impl& x, xcb_get_property_cookie_t cookie) {
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(x.c(), cookie, nullptr));
}

Cookies request(const XConnection::Impl& x, xcb_window_t w) {
    const xcb_ewmh_connection_t& e = x.ewmh;
    Cookies k;
    k.attributes = xcb_get_window_attributes(x.c(), w);
    k.geometry = xcb_get_geometry(x.c(), w);
    k.origin = xcb_translate_coordinates(x.c(), w, x.root, 0, 0);
    k.pid = property(x, w, e._NET_WM_PID, XCB_ATOM_CARDINAL, 1);
    k.netName = property(x, w, e._NET_WM_NAME, e.UTF8_STRING, 4096);
    k.wmName = property(x, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 4096);
    k.wmClass = property(x, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024);
    k.extents = property(x, w, e._NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 4);
    k.type = property(x, w, e._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32);
    k.state = property(x, w, e._NET_WM_STATE, XCB_ATOM_ATOM, 32);
    k.desktop = property(x, w, e._NET_WM_DESKTOP, XCB_ATOM_CARDINAL, 1);
    k.gtkId = property(x, w, x.gtkApplicationId, XCB_GET_PROPERTY_TYPE_ANY, 1024);
    k.opacity = property(x, w, x.windowOpacity, XCB_ATOM_CARDINAL, 1);
    return k;
}

std::optional<QString> processName(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    if (name.isEmpty()) return std::nullopt;
    return name;
}

bool contains(const std::vector<std::uint32_t>& atoms, xcb_atom_t atom) {
    return atom != XCB_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

std::int64_t layerFor(const xcb_ewmh_connection_t& e, const std::vector<std::uint32_t>& types,
                      const std::vector<std::uint32_t>& states) {
    // The first type the client lists is its preferred one.
    for (std::uint32_t t : types) {
        if (t == e._NET_WM_WINDOW_TYPE_DESKTOP) return WindowLayer::desktop;
        if (t == e._NET_WM_WINDOW_TYPE_DOCK) return WindowLayer::dock;
        if (t == e._NET_WM_WINDOW_TYPE_NOTIFICATION) return WindowLayer::notification;
        if (t == e._NET_WM_WINDOW_TYPE_DROPDOWN_MENU || t == e._NET_WM_WINDOW_TYPE_POPUP_MENU ||
            t == e._NET_WM_WINDOW_TYPE_MENU || t == e._NET_WM_WINDOW_TYPE_TOOLTIP ||
            t == e._NET_WM_WINDOW_TYPE_COMBO)
            return WindowLayer::popUpMenu;
        if (t == e._NET_WM_WINDOW_TYPE_NORMAL || t == e._NET_WM_WINDOW_TYPE_DIALOG ||
            t == e._NET_WM_WINDOW_TYPE_UTILITY || t == e._NET_WM_WINDOW_TYPE_TOOLBAR ||
            t == e._NET_WM_WINDOW_TYPE_SPLASH)
            break;
    }
    if (contains(states, e._NET_WM_STATE_ABOVE)) return WindowLayer::floating;
    return WindowLayer::normal;
}

struct Client {
    WindowInfoDict dict;
    std::uint32_t number = 0;
    bool isOnscreen = false;
    bool isDesktopElement = false;
};

// Clients that do not name their process (_NET_WM_PID; Xt and Athena
// programs such as xedit) get the one the X server knows them by.
void nameUnnamedOwners(const XConnection::Impl& x, std::vector<Client>& clients) {
    std::vector<Client*> unnamed;
    std::vector<xcb_window_t> windows;
    for (Client& client : clients)
        if (client.dict.value(WindowKey::ownerPID).toInt() <= 0) {
            unnamed.push_back(&client);
            windows.push_back(client.number);
        }
    if (windows.empty()) return;
    const std::vector<std::int32_t> pids = xcb_detail::clientPids(x, windows);
    for (std::size_t i = 0; i < unnamed.size(); ++i) {
        if (pids[i] <= 0) continue;
        WindowInfoDict& d = unnamed[i]->dict;
        d.insert(WindowKey::ownerPID, QVariant::fromValue<qint32>(pids[i]));
        if (!d.contains(WindowKey::ownerName))
            if (auto comm = processName(pids[i])) d.insert(WindowKey::ownerName, *comm);
    }
}

std::vector<Client> readClients(XConnection::Impl& x, const std::vector<xcb_window_t>& windows) {
    xcb_ewmh_connection_t& e = x.ewmh;
    // All requests go out before the first reply is awaited: one round trip.
    auto desktopCookie = xcb_ewmh_get_current_desktop(&e, x.screenNumber);
    auto monitorsCookie = xcb_detail::requestMonitors(x);
    std::vector<Cookies> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t w : windows) cookies.push_back(request(x, w));

    std::uint32_t current = 0;
    const bool hasCurrent = xcb_ewmh_get_current_desktop_reply(&e, desktopCookie, &current, nullptr);
    const QRect main = xcb_detail::mainScreenRootRect(x, monitorsCookie);

    std::vector<Client> clients;
    clients.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Cookies& k = cookies[i];
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x.c(), k.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.c(), k.geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(x.c(), k.origin, nullptr));
        auto pidReply = propertyReply(x, k.pid);
        auto netName = propertyReply(x, k.netName);
        auto wmName = propertyReply(x, k.wmName);
        auto wmClass = propertyReply(x, k.wmClass);
        auto extentsReply = propertyReply(x, k.extents);
        auto typeReply = propertyReply(x, k.type);
        auto stateReply = propertyReply(x, k.state);
        auto desktopReply = propertyReply(x, k.desktop);
        auto gtkId = propertyReply(x, k.gtkId);
        auto opacity = propertyReply(x, k.opacity);
        // Gone between the list and the replies.
        if (!attributes || !geometry || !origin) continue;

        Client client;
        client.number = windows[i];
        WindowInfoDict& d = client.dict;
        d.insert(WindowKey::number, QVariant::fromValue<quint32>(windows[i]));

        const auto pids = xcb_detail::propertyValues(pidReply.get());
        const std::int32_t pid = pids.empty() ? 0 : static_cast<std::int32_t>(pids.front());
        d.insert(WindowKey::ownerPID, QVariant::fromValue<qint32>(pid));

        // WM_CLASS is "instance\0class\0".
        const QList<QByteArray> classParts = xcb_detail::propertyBytes(wmClass.get()).split('\0');
        const QString instance = classParts.size() > 0 ? QString::fromLatin1(classParts[0]) : QString();
        const QString windowClass = classParts.size() > 1 ? QString::fromLatin1(classParts[1]) : QString();
        if (!instance.isEmpty()) d.insert(WindowKey::x11WindowInstance, instance);
        if (!windowClass.isEmpty()) d.insert(WindowKey::x11WindowClass, windowClass);
        if (auto id = xcb_detail::propertyText(x, gtkId.get()); id && !id->isEmpty())
            d.insert(WindowKey::x11GtkApplicationId, *id);

        if (!windowClass.isEmpty()) {
            d.insert(WindowKey::ownerName, windowClass);
        } else if (auto comm = processName(pid)) {
            d.insert(WindowKey::ownerName, *comm);
        }

        auto title = xcb_detail::propertyText(x, netName.get());
        if (!title) title = xcb_detail::propertyText(x, wmName.get());
        if (title) d.insert(WindowKey::name, *title);

        // The frame as it shows on screen: the client plus the decoration.
        const auto extents = xcb_detail::propertyValues(extentsReply.get());
        const double left = extents.size() == 4 ? extents[0] : 0;
        const double right = extents.size() == 4 ? extents[1] : 0;
        const double top = extents.size() == 4 ? extents[2] : 0;
        const double bottom = extents.size() == 4 ? extents[3] : 0;
        const QRectF frame(origin->dst_x - left, origin->dst_y - top, geometry->width + left + right,
                           geometry->height + top + bottom);
        d.insert(WindowKey::bounds, boundsDictionary(windowBoundsFromRoot(frame, main)));

        const auto types = xcb_detail::propertyValues(typeReply.get());
        const auto states = xcb_detail::propertyValues(stateReply.get());
        const std::int64_t layer = layerFor(e, types, states);
        d.insert(WindowKey::layer, QVariant::fromValue<qint64>(layer));
        client.isDesktopElement = layer == WindowLayer::desktop;

        const auto desktops = xcb_detail::propertyValues(desktopReply.get());
        const bool onCurrentDesktop =
            !hasCurrent || desktops.empty() || desktops.front() == 0xFFFFFFFFu || desktops.front() == current;
        client.isOnscreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && onCurrentDesktop &&
                            !contains(states, e._NET_WM_STATE_HIDDEN);
        d.insert(WindowKey::isOnscreen, client.isOnscreen);

        const auto opacities = xcb_detail::propertyValues(opacity.get());
        d.insert(WindowKey::alpha, opacities.empty() ? 1.0 : opacities.front() / double(0xFFFFFFFFu));

        // Not known on X11; the records read them as 0.
        d.insert(WindowKey::storeType, QVariant::fromValue<qint64>(0));
        d.insert(WindowKey::sharingState, QVariant::fromValue<qint64>(0));
        d.insert(WindowKey::memoryUsage, QVariant::fromValue<qint64>(0));
        clients.push_back(std::move(client));
    }
    nameUnnamedOwners(x, clients);
    return clients;
}

// Managed client windows, front to back.
std::vector<xcb_window_t> stackingFrontToBack(XConnection::Impl& x) {
    std::vector<xcb_window_t> windows;
    auto* e = &x.ewmh;
    xcb_ewmh_get_windows_reply_t list;
    if (xcb_ewmh_get_client_list_stacking_reply(e, xcb_ewmh_get_client_list_stacking(e, x.screenNumber),
                                                &list, nullptr)) {
        windows.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    } else {
        // No window manager: the root's children, bottom to top, that a
        // manager would have managed.
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x.c(), xcb_query_tree(x.c(), x.root), nullptr));
        if (!tree) return windows;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(x.c(), children[i]));
        for (int i = 0; i < count; ++i) {
            Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(x.c(), cookies[i], nullptr));
            if (a && !a->override_redirect && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
                windows.push_back(children[i]);
        }
    }
    std::reverse(windows.begin(), windows.end());
    return windows;
}

// The clients as last read, kept while the display reports no change that
// the list shows: the recorder's readers ask for the list many times a
// second, and each full read asks a dozen properties of every client. A
// connection of its own selects the property and structure events of the
// root and of every client. Each question first asks the stacking list, the
// current desktop and the monitors there; once those replies are in, every
// change the server made before the question has been reported on that
// connection, so the kept list is read again only if one was. A process
// name read from /proc (for a client without WM_CLASS) is not watched.
class ClientCache {
public:
    // The cache behind the process-wide connection; null until it is first
    // asked for on the main thread, whose event loop reads the events that
    // come between questions.
    static ClientCache* forConnection(const XConnection& x) {
        static std::mutex creating;
        static ClientCache* cache = nullptr;
        if (&x != &XConnection::shared()) return nullptr;
        std::lock_guard lock(creating);
        if (!cache) {
            const QCoreApplication* app = QCoreApplication::instance();
            if (!app || QThread::currentThread() != app->thread()) return nullptr;
            cache = new ClientCache();  // lives as long as the process
        }
        return cache;
    }

    // Front to back; nullopt when the list cannot be kept (no window manager
    // keeps a stacking list, or no display), and the caller reads it itself.
    std::optional<std::vector<Client>> clients() {
        std::lock_guard lock(mutex_);
        XConnection::Impl& x = connection_.impl();
        if (!x.usable()) return std::nullopt;
        xcb_ewmh_connection_t& e = x.ewmh;
        auto stackingCookie = xcb_ewmh_get_client_list_stacking(&e, x.screenNumber);
        auto desktopCookie = xcb_ewmh_get_current_desktop(&e, x.screenNumber);
        auto monitorsCookie = xcb_detail::requestMonitors(x);
        xcb_ewmh_get_windows_reply_t list;
        const bool managed = xcb_ewmh_get_client_list_stacking_reply(&e, stackingCookie, &list, nullptr);
        std::vector<xcb_window_t> stacking;
        if (managed) {
            stacking.assign(list.windows, list.windows + list.windows_len);
            xcb_ewmh_get_windows_reply_wipe(&list);
        }
        std::uint32_t current = 0;
        std::optional<std::uint32_t> desktop;
        if (xcb_ewmh_get_current_desktop_reply(&e, desktopCookie, &current, nullptr)) desktop = current;
        const QRect main = xcb_detail::mainScreenRootRect(x, monitorsCookie);
        if (!managed) return std::nullopt;

        if (readEvents()) stale_ = true;
        if (stale_ || stacking != stacking_ || desktop != desktop_ || main != main_) {
            // Before the new clients' properties are read, on the same
            // connection, so no later change goes unreported.
            xcb_detail::watchClients(x, stacking, watched_);
            clients_ = readClients(x, std::vector<xcb_window_t>(stacking.rbegin(), stacking.rend()));
            stacking_ = std::move(stacking);
            desktop_ = desktop;
            main_ = main;
            stale_ = false;
        }
        return clients_;
    }

private:
    ClientCache() {
        XConnection::Impl& x = connection_.impl();
        if (!x.usable()) return;
        const std::uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x.c(), x.root, XCB_CW_EVENT_MASK, &rootMask);
        xcb_flush(x.c());
        const xcb_ewmh_connection_t& e = x.ewmh;
        shown_ = {e._NET_WM_PID,        e._NET_WM_NAME,        XCB_ATOM_WM_NAME, XCB_ATOM_WM_CLASS,
                  e._NET_FRAME_EXTENTS, e._NET_WM_WINDOW_TYPE, e._NET_WM_STATE,  e._NET_WM_DESKTOP,
                  x.gtkApplicationId,   x.windowOpacity};
        notifier_ = new QSocketNotifier(connection_.fileDescriptor(), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] {
            std::lock_guard lock(mutex_);
            if (readEvents()) stale_ = true;
            // A closed connection stays readable.
            if (xcb_connection_has_error(connection_.impl().c())) notifier_->setEnabled(false);
        });
    }

    // Reads every event received; true when one may change the list. The
    // root's own lists and desktop are compared at each question instead.
    bool readEvents() {
        XConnection::Impl& x = connection_.impl();
        bool changed = false;
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(x.c())}) {
            switch (event->response_type & 0x7f) {
                case XCB_PROPERTY_NOTIFY: {
                    const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                    if (p->window != x.root && contains(shown_, p->atom)) changed = true;
                    break;
                }
                case XCB_CONFIGURE_NOTIFY:
                case XCB_MAP_NOTIFY:
                case XCB_UNMAP_NOTIFY:
                case XCB_DESTROY_NOTIFY:
                case XCB_REPARENT_NOTIFY:
                case XCB_GRAVITY_NOTIFY:
                case 0:  // an error: a client gone before it was watched
                    changed = true;
                    break;
                default:
                    break;
            }
        }
        return changed;
    }

    std::mutex mutex_;
    XConnection connection_;
    std::vector<std::uint32_t> shown_;   // the client properties the list reads
    std::vector<xcb_window_t> watched_;  // sorted
    std::vector<xcb_window_t> stacking_;
    std::optional<std::uint32_t> desktop_;
    QRect main_;
    std::vector<Client> clients_;
    bool stale_ = true;
    QSocketNotifier* notifier_ = nullptr;  // reads the events between questions
};

std::vector<Client> currentClients(XConnection& xc) {
    if (ClientCache* cache = ClientCache::forConnection(xc))
        if (auto clients = cache->clients()) return std::move(*clients);
    return readClients(xc.impl(), stackingFrontToBack(xc.impl()));
}

}  // namespace

std::vector<WindowInfoDict> windowInfoList(std::uint32_t options, std::uint32_t relativeToWindow,
                                           XConnection& xc) {
    std::vector<WindowInfoDict> result;
    XConnection::Impl& x = xc.impl();
    if (!x.usable()) return result;

    const std::vector<Client> clients = currentClients(xc);
    const bool above = options & windowListOptionOnScreenAboveWindow;
    const bool below = options & windowListOptionOnScreenBelowWindow;
    const bool including = options & windowListOptionIncludingWindow;
    const bool onScreenOnly = (options & windowListOptionOnScreenOnly) || above || below;
    const bool excludeDesktop = options & windowListExcludeDesktopElements;

    std::ptrdiff_t relative = -1;
    if (above || below || including) {
        auto it = std::find_if(clients.begin(), clients.end(),
                               [&](const Client& c) { return c.number == relativeToWindow; });
        if (it == clients.end()) return result;
        relative = it - clients.begin();
    }
    for (std::ptrdiff_t i = 0; i < std::ssize(clients); ++i) {
        const Client& c = clients[static_cast<std::size_t>(i)];
        if (excludeDesktop && c.isDesktopElement) continue;
        if (relative >= 0) {
            if (i == relative) {
                if (including) result.push_back(c.dict);
                continue;
            }
            if (!(above && i < relative) && !(below && i > relative)) continue;
        }
        if (onScreenOnly && !c.isOnscreen) continue;
        result.push_back(c.dict);
    }
    return result;
}

std::optional<WindowInfoDict> windowInfo(std::uint32_t number, XConnection& xc) {
    XConnection::Impl& x = xc.impl();
    if (!x.usable()) return std::nullopt;
    if (ClientCache* cache = ClientCache::forConnection(xc))
        if (auto clients = cache->clients()) {
            for (Client& client : *clients)
                if (client.number == number) return std::move(client.dict);
            return std::nullopt;
        }
    // The one client's properties, not every client's: a desktop may hold
    // dozens of windows.
    const std::vector<xcb_window_t> managed = stackingFrontToBack(x);
    if (std::find(managed.begin(), managed.end(), number) == managed.end()) return std::nullopt;
    std::vector<Client> clients = readClients(x, {number});
    if (clients.empty()) return std::nullopt;
    return std::move(clients.front().dict);
}

std::optional<std::uint32_t> activeWindow(XConnection& xc) {
    XConnection::Impl& x = xc.impl();
    if (!x.usable()) return std::nullopt;
    xcb_window_t window = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(&x.ewmh, xcb_ewmh_get_active_window(&x.ewmh, x.screenNumber),
                                          &window, nullptr) ||
        window == XCB_NONE)
        return std::nullopt;
    return window;
}

bool requestActivation(std::uint32_t window, XConnection& xc) {
    XConnection::Impl& x = xc.impl();
    if (!x.usable() || window == XCB_NONE) return false;
    xcb_ewmh_request_change_active_window(&x.ewmh, x.screenNumber, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, XCB_NONE);
    xcb_flush(x.c());
    return true;
}

bool requestClose(std::uint32_t window, XConnection& xc) {
    XConnection::Impl& x = xc.impl();
    if (!x.usable() || window == XCB_NONE) return false;
    xcb_ewmh_request_close_window(&x.ewmh, x.screenNumber, window, XCB_CURRENT_TIME,
                                  XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(x.c());
    return true;
}

std::optional<std::int32_t> activeWindowPid(XConnection& xc) {
    auto window = activeWindow(xc);
    if (!window) return std::nullopt;
    XConnection::Impl& x = xc.impl();
    std::uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(&x.ewmh, xcb_ewmh_get_wm_pid(&x.ewmh, *window), &pid, nullptr) && pid != 0)
        return static_cast<std::int32_t>(pid);
    const std::int32_t owner = xcb_detail::clientPids(x, {*window}).front();
    if (owner <= 0) return std::nullopt;
    return owner;
}

std::optional<std::uint32_t> otherProcessActiveWindow(XConnection& xc) {
    // Owner and existence are read of the one window named: the focus may
    // move on between two reads. The window manager names a window of ours
    // that just closed until it has heard of it; such a window has no owner
    // to read but is nobody's. The server answers in order, so a window
    // still there after its owner was asked had that owner.
    const auto window = activeWindow(xc);
    if (!window) return std::nullopt;
    XConnection::Impl& x = xc.impl();
    const auto pidCookie = xcb_ewmh_get_wm_pid(&x.ewmh, *window);
    const auto attributesCookie = xcb_get_window_attributes(x.c(), *window);
    std::uint32_t pid = 0;
    const bool hasPid = xcb_ewmh_get_wm_pid_reply(&x.ewmh, pidCookie, &pid, nullptr) && pid != 0;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.c(), attributesCookie, nullptr));
    if (!attributes) return std::nullopt;
    if (hasPid && static_cast<std::int32_t>(pid) == static_cast<std::int32_t>(::getpid()))
        return std::nullopt;
    return window;
}

std::optional<std::uint32_t> currentDesktop(XConnection& xc) {
    XConnection::Impl& x = xc.impl();
    if (!x.usable()) return std::nullopt;
    std::uint32_t desktop = 0;
    if (!xcb_ewmh_get_current_desktop_reply(&x.ewmh, xcb_ewmh_get_current_desktop(&x.ewmh, x.screenNumber),
                                            &desktop, nullptr))
        return std::nullopt;
    return desktop;
}

std::optional<std::int32_t> windowManagerPid(XConnection& xc) {
    XConnection::Impl& x = xc.impl();
    if (!x.usable()) return std::nullopt;
    xcb_window_t check = XCB_NONE;
    if (!xcb_ewmh_get_supporting_wm_check_reply(&x.ewmh, xcb_ewmh_get_supporting_wm_check(&x.ewmh, x.root),
                                                &check, nullptr) ||
        check == XCB_NONE)
        return std::nullopt;
    std::uint32_t pid = 0;
    if (!xcb_ewmh_get_wm_pid_reply(&x.ewmh, xcb_ewmh_get_wm_pid(&x.ewmh, check), &pid, nullptr) || pid == 0)
        return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

QVariantMap boundsDictionary(const QRectF& rect) {
    return {{QStringLiteral("X"), rect.x()},
            {QStringLiteral("Y"), rect.y()},
            {QStringLiteral("Width"), rect.width()},
            {QStringLiteral("Height"), rect.height()}};
}

std::optional<QRectF> boundsFromDictionary(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = value.toMap();
    double v[4];
    const char* keys[4] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        const QVariant item = map.value(QLatin1String(keys[i]));
        bool ok = false;
        v[i] = item.toDouble(&ok);
        if (!item.isValid() || !ok) return std::nullopt;
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

}  // namespace platform

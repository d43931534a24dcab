#include "platform/x11/WindowChangeWatcher.h"

#include <QSocketNotifier>

#include "platform/x11/WindowList.h"
#include "platform/x11/XcbDetail.h"

namespace platform {

using xcb_detail::Reply;

WindowChangeWatcher::WindowChangeWatcher(QObject* parent, bool clients)
    : QObject(parent), connection_(std::make_unique<XConnection>()), clients_(clients) {
    XConnection::Impl& x = connection_->impl();
    if (!x.usable()) return;
    const std::uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x.c(), x.root, XCB_CW_EVENT_MASK, &rootMask);
    if (clients_) watchClients();
    xcb_flush(x.c());

    notifier_ = new QSocketNotifier(connection_->fileDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

WindowChangeWatcher::~WindowChangeWatcher() = default;

bool WindowChangeWatcher::isWatching() const {
    return notifier_ && notifier_->isEnabled();
}

// Selects property and structure events on every client not yet watched.
// Frames move with their clients; the window manager tells the client with a
// synthetic ConfigureNotify, which StructureNotify delivers.
void WindowChangeWatcher::watchClients() {
    XConnection::Impl& x = connection_->impl();
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(&x.ewmh, xcb_ewmh_get_client_list(&x.ewmh, x.screenNumber), &list,
                                        nullptr))
        return;
    std::vector<xcb_window_t> clients(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);
    xcb_detail::watchClients(x, std::move(clients), watched_);
}

void WindowChangeWatcher::readEvents() {
    XConnection::Impl& x = connection_->impl();
    unsigned changes = 0;
    bool firstPass = true;
    for (;;) {
        // After the client-list round trip, events may already sit in xcb's
        // queue without the socket becoming readable again.
        Reply<xcb_generic_event_t> event(firstPass ? xcb_poll_for_event(x.c())
                                                   : xcb_poll_for_queued_event(x.c()));
        if (!event) {
            if ((changes & clientList) && firstPass && clients_) {
                watchClients();
                xcb_flush(x.c());
                firstPass = false;
                continue;
            }
            break;
        }
        switch (event->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY: {
                auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
                if (e->window == x.root) {
                    if (e->atom == x.ewmh._NET_CLIENT_LIST_STACKING || e->atom == x.ewmh._NET_CLIENT_LIST)
                        changes |= clientList;
                    else if (e->atom == x.ewmh._NET_ACTIVE_WINDOW)
                        changes |= activeWindow;
                    else if (e->atom == x.ewmh._NET_CURRENT_DESKTOP)
                        changes |= currentDesktop;
                } else {
                    changes |= windowProperty;
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY:
            case XCB_MAP_NOTIFY:
            case XCB_UNMAP_NOTIFY:
                changes |= windowGeometry;
                break;
            case XCB_DESTROY_NOTIFY:
                changes |= clientList;
                break;
            default:
                break;
        }
    }
    if (xcb_connection_has_error(x.c())) notifier_->setEnabled(false);
    if (changes) emit changed(changes);
}

OtherProcessFocus& OtherProcessFocus::shared() {
    static OtherProcessFocus* focus = new OtherProcessFocus();
    return *focus;
}

OtherProcessFocus::OtherProcessFocus() : watcher_(nullptr, false) {
    update();
    connect(&watcher_, &WindowChangeWatcher::changed, this, [this](unsigned changes) {
        if (changes & WindowChangeWatcher::activeWindow) update();
    });
}

void OtherProcessFocus::update() {
    if (const auto window = otherProcessActiveWindow()) last_ = window;
}

std::optional<std::uint32_t> OtherProcessFocus::window() {
    update();
    if (last_ && !windowInfo(*last_)) last_.reset();
    return last_;
}

}  // namespace platform

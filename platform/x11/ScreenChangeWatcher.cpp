#include "platform/x11/ScreenChangeWatcher.h"

#include <xcb/randr.h>

#include <QSocketNotifier>

#include "platform/x11/XcbDetail.h"

namespace platform {

using xcb_detail::Reply;

ScreenChangeWatcher::ScreenChangeWatcher(QObject* parent)
    : QObject(parent), connection_(std::make_unique<XConnection>()) {
    XConnection::Impl& x = connection_->impl();
    if (!x.usable()) return;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(x.c(), &xcb_randr_id);
    if (!randr || !randr->present) return;
    // Notices of RandR 1.2 and later come only to clients that said which
    // version they speak.
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(x.c(), xcb_randr_query_version(x.c(), 1, 5), nullptr));
    if (!version) return;
    firstEvent_ = randr->first_event;
    xcb_randr_select_input(x.c(), x.root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    xcb_flush(x.c());

    notifier_ = new QSocketNotifier(connection_->fileDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

ScreenChangeWatcher::~ScreenChangeWatcher() = default;

bool ScreenChangeWatcher::isWatching() const {
    return notifier_ && notifier_->isEnabled();
}

void ScreenChangeWatcher::readEvents() {
    XConnection::Impl& x = connection_->impl();
    bool changes = false;
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(x.c())}) {
        const int type = event->response_type & 0x7f;
        if (type == firstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == firstEvent_ + XCB_RANDR_NOTIFY)
            changes = true;
    }
    if (xcb_connection_has_error(x.c())) notifier_->setEnabled(false);
    if (changes) emit changed();
}

}  // namespace platform

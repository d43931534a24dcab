#include "platform/x11/ModifierFlagsMonitor.h"

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <QSocketNotifier>
#include <array>
#include <bitset>

#include "platform/x11/RawInput.h"

namespace platform {

using xcb_detail::Reply;

struct ModifierFlagsMonitor::State {
    std::uint8_t opcode = 0;
    // For each key code, the flag its key stands for (0 for other keys).
    std::array<std::uint32_t, 256> flagOfCode{};
    // The modifier keys held now.
    std::bitset<256> held;
};

namespace {

std::uint32_t flagOfKeysym(xcb_keysym_t keysym) {
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R:
            return macModifierFlags::shift;
        case XK_Control_L:
        case XK_Control_R:
            return macModifierFlags::command;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
            return macModifierFlags::option;
        case XK_Super_L:
        case XK_Super_R:
            return macModifierFlags::control;
        default:
            return 0;
    }
}

}  // namespace

ModifierFlagsMonitor::ModifierFlagsMonitor(Handler handler, QObject* parent)
    : QObject(parent),
      connection_(std::make_unique<XConnection>()),
      state_(std::make_unique<State>()),
      handler_(std::move(handler)) {
    const auto opcode = xcb_detail::selectRootRawEvents(
        connection_->impl(), XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE);
    if (!opcode) return;
    state_->opcode = *opcode;
    loadKeyboard();
    notifier_ = new QSocketNotifier(connection_->fileDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

ModifierFlagsMonitor::~ModifierFlagsMonitor() = default;

bool ModifierFlagsMonitor::isWatching() const {
    return notifier_ && notifier_->isEnabled();
}

void ModifierFlagsMonitor::loadKeyboard() {
    state_->flagOfCode.fill(0);
    XConnection::Impl& x = connection_->impl();
    std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> symbols(xcb_key_symbols_alloc(x.c()),
                                                                             xcb_key_symbols_free);
    if (!symbols) return;
    const xcb_setup_t* setup = xcb_get_setup(x.c());
    for (int code = setup->min_keycode; code <= setup->max_keycode; ++code)
        state_->flagOfCode[static_cast<std::size_t>(code)] =
            flagOfKeysym(xcb_key_symbols_get_keysym(symbols.get(), static_cast<xcb_keycode_t>(code), 0));
    // Modifiers already held when we start count from the start.
    state_->held.reset();
    Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(x.c(), xcb_query_keymap(x.c()), nullptr));
    if (!keymap) return;
    for (std::size_t code = 0; code < 256; ++code)
        if (state_->flagOfCode[code] && (keymap->keys[code / 8] & (1u << (code % 8)))) state_->held.set(code);
}

void ModifierFlagsMonitor::readEvents() {
    XConnection::Impl& x = connection_->impl();
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(x.c())}) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            loadKeyboard();
            continue;
        }
        if (type != XCB_GE_GENERIC) continue;
        auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event.get());
        if (generic->extension != state_->opcode) continue;
        const bool press = generic->event_type == XCB_INPUT_RAW_KEY_PRESS;
        if (!press && generic->event_type != XCB_INPUT_RAW_KEY_RELEASE) continue;
        auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event.get());
        const std::size_t code = raw->detail & 0xff;
        if (!state_->flagOfCode[code] || state_->held.test(code) == press) continue;
        state_->held.set(code, press);

        std::uint32_t flags = 0;
        for (std::size_t i = 0; i < 256; ++i)
            if (state_->held.test(i)) flags |= state_->flagOfCode[i];
        // Caps Lock is a state, not a held key.
        Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(x.c(), xcb_query_pointer(x.c(), x.root), nullptr));
        if (pointer && (pointer->mask & XCB_MOD_MASK_LOCK)) flags |= macModifierFlags::capsLock;
        if (handler_) {
            Handler handler = handler_;
            handler(flags);
        }
    }
    if (notifier_ && xcb_connection_has_error(x.c())) notifier_->setEnabled(false);
}

std::uint32_t macModifierFlagsFromXMask(std::uint16_t mask) {
    std::uint32_t flags = 0;
    if (mask & XCB_MOD_MASK_SHIFT) flags |= macModifierFlags::shift;
    if (mask & XCB_MOD_MASK_LOCK) flags |= macModifierFlags::capsLock;
    if (mask & XCB_MOD_MASK_CONTROL) flags |= macModifierFlags::command;
    if (mask & XCB_MOD_MASK_1) flags |= macModifierFlags::option;
    if (mask & XCB_MOD_MASK_4) flags |= macModifierFlags::control;
    return flags;
}

std::uint16_t currentXModifierMask() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::uint16_t mask = 0;
    if (!xcb_connection_has_error(connection)) {
        if (const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data) {
            Reply<xcb_query_pointer_reply_t> reply(
                xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr));
            if (reply) mask = reply->mask;
        }
    }
    xcb_disconnect(connection);
    return mask;
}

}  // namespace platform

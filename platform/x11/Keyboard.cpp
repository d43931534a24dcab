#include "platform/x11/Keyboard.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace platform {

namespace {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct KeySymbolsDeleter {
    void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
};
struct MallocDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

struct Keyboard::Impl {
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection;
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter> symbols;
};

Keyboard::Keyboard() : impl_(std::make_unique<Impl>()) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb hands back an error object even when it fails; it must still be freed.
    impl_->connection.reset(c);
    if (!c || xcb_connection_has_error(c)) return;
    impl_->symbols.reset(xcb_key_symbols_alloc(c));
}

Keyboard::~Keyboard() = default;

bool Keyboard::isConnected() const {
    return impl_->connection && !xcb_connection_has_error(impl_->connection.get()) && impl_->symbols;
}

bool Keyboard::isKeysymDown(std::uint32_t keysym) {
    if (!isConnected() || keysym == 0) return false;
    xcb_connection_t* c = impl_->connection.get();

    std::unique_ptr<xcb_keycode_t, MallocDeleter> keycodes(
        xcb_key_symbols_get_keycode(impl_->symbols.get(), keysym));
    if (!keycodes) return false;

    std::unique_ptr<xcb_query_keymap_reply_t, MallocDeleter> keymap(
        xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    if (!keymap) return false;

    for (const xcb_keycode_t* code = keycodes.get(); *code != XCB_NO_SYMBOL; ++code) {
        if (keymap->keys[*code / 8] & (1u << (*code % 8))) return true;
    }
    return false;
}

bool Keyboard::isMacKeyDown(std::uint16_t macKeyCode) {
    return isKeysymDown(keysymForMacKeyCode(macKeyCode));
}

std::uint32_t Keyboard::keysymForMacKeyCode(std::uint16_t macKeyCode) {
    switch (macKeyCode) {
        case 54:  // right Command
            return XK_Control_R;
        case 55:  // Command
            return XK_Control_L;
        case 56:  // Shift
            return XK_Shift_L;
        case 57:  // Caps Lock
            return XK_Caps_Lock;
        case 58:  // Option
            return XK_Alt_L;
        case 60:  // right Shift
            return XK_Shift_R;
        case 61:  // right Option
            return XK_Alt_R;
        default:
            return 0;
    }
}

}  // namespace platform

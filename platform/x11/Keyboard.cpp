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
struct KeyboardSymbolsDeleter {
    void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
};
struct MallocDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

struct Keyboard::Impl {
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection;
    std::unique_ptr<xcb_key_symbols_t, KeyboardSymbolsDeleter> symbols;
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

bool Keyboard::isMacKey(std::uint32_t keycode, std::uint16_t macKeyCode) {
    const std::uint32_t wanted = keysymForMacKeyCode(macKeyCode);
    if (!isConnected() || wanted == 0 || keycode > 255) return false;
    const auto code = static_cast<xcb_keycode_t>(keycode);
    for (int level = 0; level < 2; ++level)
        if (xcb_key_symbols_get_keysym(impl_->symbols.get(), code, level) == wanted) return true;
    return false;
}

bool Keyboard::isMacKeyDown(std::uint16_t macKeyCode) {
    return isKeysymDown(keysymForMacKeyCode(macKeyCode));
}

std::uint32_t Keyboard::keysymForMacKeyCode(std::uint16_t macKeyCode) {
    // The keys by their place on an ANSI keyboard, as the stored shortcuts
    // and the key checks name them.
    switch (macKeyCode) {
        case 0:
            return XK_a;
        case 1:
            return XK_s;
        case 2:
            return XK_d;
        case 3:
            return XK_f;
        case 4:
            return XK_h;
        case 5:
            return XK_g;
        case 6:
            return XK_z;
        case 7:
            return XK_x;
        case 8:
            return XK_c;
        case 9:
            return XK_v;
        case 11:
            return XK_b;
        case 12:
            return XK_q;
        case 13:
            return XK_w;
        case 14:
            return XK_e;
        case 15:
            return XK_r;
        case 16:
            return XK_y;
        case 17:
            return XK_t;
        case 18:
            return XK_1;
        case 19:
            return XK_2;
        case 20:
            return XK_3;
        case 21:
            return XK_4;
        case 22:
            return XK_6;
        case 23:
            return XK_5;
        case 24:
            return XK_equal;
        case 25:
            return XK_9;
        case 26:
            return XK_7;
        case 27:
            return XK_minus;
        case 28:
            return XK_8;
        case 29:
            return XK_0;
        case 30:
            return XK_bracketright;
        case 31:
            return XK_o;
        case 32:
            return XK_u;
        case 33:
            return XK_bracketleft;
        case 34:
            return XK_i;
        case 35:
            return XK_p;
        case 36:
            return XK_Return;
        case 37:
            return XK_l;
        case 38:
            return XK_j;
        case 39:
            return XK_apostrophe;
        case 40:
            return XK_k;
        case 41:
            return XK_semicolon;
        case 42:
            return XK_backslash;
        case 43:
            return XK_comma;
        case 44:
            return XK_slash;
        case 45:
            return XK_n;
        case 46:
            return XK_m;
        case 47:
            return XK_period;
        case 48:
            return XK_Tab;
        case 49:
            return XK_space;
        case 50:
            return XK_grave;
        case 51:
            return XK_BackSpace;
        case 53:
            return XK_Escape;
        case 54:
            return XK_Control_R;  // right Command
        case 55:
            return XK_Control_L;  // Command
        case 56:
            return XK_Shift_L;
        case 57:
            return XK_Caps_Lock;
        case 58:
            return XK_Alt_L;  // Option
        case 59:
            return XK_Super_L;  // Control
        case 60:
            return XK_Shift_R;
        case 61:
            return XK_Alt_R;  // right Option
        case 62:
            return XK_Super_R;  // right Control
        case 65:
            return XK_KP_Decimal;
        case 67:
            return XK_KP_Multiply;
        case 69:
            return XK_KP_Add;
        case 71:
            return XK_Clear;
        case 75:
            return XK_KP_Divide;
        case 76:
            return XK_KP_Enter;
        case 78:
            return XK_KP_Subtract;
        case 81:
            return XK_KP_Equal;
        case 82:
            return XK_KP_0;
        case 83:
            return XK_KP_1;
        case 84:
            return XK_KP_2;
        case 85:
            return XK_KP_3;
        case 86:
            return XK_KP_4;
        case 87:
            return XK_KP_5;
        case 88:
            return XK_KP_6;
        case 89:
            return XK_KP_7;
        case 91:
            return XK_KP_8;
        case 92:
            return XK_KP_9;
        case 96:
            return XK_F5;
        case 97:
            return XK_F6;
        case 98:
            return XK_F7;
        case 99:
            return XK_F3;
        case 100:
            return XK_F8;
        case 101:
            return XK_F9;
        case 103:
            return XK_F11;
        case 105:
            return XK_F13;
        case 106:
            return XK_F16;
        case 107:
            return XK_F14;
        case 109:
            return XK_F10;
        case 111:
            return XK_F12;
        case 113:
            return XK_F15;
        case 114:
            return XK_Help;
        case 115:
            return XK_Home;
        case 116:
            return XK_Prior;
        case 117:
            return XK_Delete;
        case 118:
            return XK_F4;
        case 119:
            return XK_End;
        case 120:
            return XK_F2;
        case 121:
            return XK_Next;
        case 122:
            return XK_F1;
        case 123:
            return XK_Left;
        case 124:
            return XK_Right;
        case 125:
            return XK_Down;
        case 126:
            return XK_Up;
        default:
            return 0;
    }
}

std::optional<std::uint16_t> Keyboard::macKeyCodeForKeysym(std::uint32_t keysym) {
    if (keysym == 0) return std::nullopt;
    // Letters come unshifted from the key, but a shifted keysym names the
    // same key.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    for (std::uint16_t code = 0; code < 128; ++code)
        if (keysymForMacKeyCode(code) == keysym) return code;
    return std::nullopt;
}

bool Keyboard::isFunctionKeysym(std::uint32_t keysym) {
    return keysym >= XK_F1 && keysym <= XK_F20;
}

std::optional<std::string> Keyboard::charactersForKeysym(std::uint32_t keysym) {
    std::uint32_t code = 0;
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        code = keysym;  // Latin-1 keysyms are their characters
    else if (keysym >= 0x01000100 && keysym <= 0x0110ffff)
        code = keysym - 0x01000000;
    else if (isFunctionKeysym(keysym))
        code = 0xF704 + (keysym - XK_F1);
    else if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        code = '0' + (keysym - XK_KP_0);
    else {
        switch (keysym) {
            case XK_Return:
                code = '\r';
                break;
            case XK_KP_Enter:
                code = 0x03;
                break;
            case XK_Tab:
                code = '\t';
                break;
            case XK_Escape:
                code = 0x1b;
                break;
            case XK_BackSpace:
                code = 0x7f;
                break;
            case XK_Delete:
                code = 0xF728;
                break;
            case XK_Up:
                code = 0xF700;
                break;
            case XK_Down:
                code = 0xF701;
                break;
            case XK_Left:
                code = 0xF702;
                break;
            case XK_Right:
                code = 0xF703;
                break;
            case XK_Home:
                code = 0xF729;
                break;
            case XK_End:
                code = 0xF72B;
                break;
            case XK_Prior:
                code = 0xF72C;
                break;
            case XK_Next:
                code = 0xF72D;
                break;
            case XK_Help:
                code = 0xF746;
                break;
            case XK_KP_Decimal:
                code = '.';
                break;
            case XK_KP_Multiply:
                code = '*';
                break;
            case XK_KP_Add:
                code = '+';
                break;
            case XK_KP_Subtract:
                code = '-';
                break;
            case XK_KP_Divide:
                code = '/';
                break;
            case XK_KP_Equal:
                code = '=';
                break;
            default:
                return std::nullopt;
        }
    }
    std::string out;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return out;
}

std::uint32_t Keyboard::unmodifiedKeysym(std::uint32_t keycode) {
    if (!isConnected() || keycode > 255) return 0;
    return xcb_key_symbols_get_keysym(impl_->symbols.get(), static_cast<xcb_keycode_t>(keycode), 0);
}

}  // namespace platform

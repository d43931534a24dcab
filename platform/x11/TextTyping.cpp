#include "platform/x11/TextTyping.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QList>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace platform {

namespace {

constexpr xcb_keysym_t backSpace = 0xff08;
constexpr xcb_keysym_t returnKey = 0xff0d;
constexpr xcb_keysym_t tabKey = 0xff09;

xcb_keysym_t keysymOf(char32_t c) {
    if (c == U'\n') return returnKey;
    if (c == U'\t') return tabKey;
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000 | c;
}

struct Connection {
    xcb_connection_t* c = nullptr;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

void sync(xcb_connection_t* c) {
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void press(xcb_connection_t* c, xcb_keycode_t code) {
    xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync(c);
}

}  // namespace

bool typeText(const QString& text, int backspaces) {
    Connection connection;
    connection.c = xcb_connect(nullptr, nullptr);
    xcb_connection_t* c = connection.c;
    if (!c || xcb_connection_has_error(c)) return false;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
    if (!xtest || !xtest->present) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_keycode_t minCode = setup->min_keycode, maxCode = setup->max_keycode;

    // A key code without symbols carries the characters the layout lacks.
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&free)> mapping(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, minCode, maxCode - minCode + 1),
                                       nullptr),
        &free);
    if (!mapping) return false;
    const int perCode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    xcb_keycode_t spare = maxCode;
    for (int code = maxCode; code >= minCode; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i) empty = empty && syms[(code - minCode) * perCode + i] == 0;
        if (empty) {
            spare = static_cast<xcb_keycode_t>(code);
            break;
        }
    }
    // Only the plain (unshifted) symbol of a key is typed without
    // modifiers; anything else goes through the spare key.
    auto plainCode = [&](xcb_keysym_t keysym) -> xcb_keycode_t {
        for (int code = minCode; code <= maxCode; ++code)
            if (syms[(code - minCode) * perCode] == keysym) return static_cast<xcb_keycode_t>(code);
        return 0;
    };
    bool remapped = false;
    auto typeKeysym = [&](xcb_keysym_t keysym) {
        if (xcb_keycode_t code = plainCode(keysym)) return press(c, code);
        xcb_keysym_t both[2] = {keysym, keysym};
        xcb_change_keyboard_mapping(c, 1, spare, 2, both);
        sync(c);
        remapped = true;
        // Clients read the new mapping from the MappingNotify first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        press(c, spare);
    };
    for (int i = 0; i < backspaces; ++i) typeKeysym(backSpace);
    for (char32_t cp : text.toUcs4()) typeKeysym(keysymOf(cp));
    if (remapped) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        xcb_keysym_t none[2] = {0, 0};
        xcb_change_keyboard_mapping(c, 1, spare, 2, none);
        sync(c);
    }
    return true;
}

}  // namespace platform

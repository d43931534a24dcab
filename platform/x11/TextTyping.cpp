#include "platform/x11/TextTyping.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QList>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

constexpr xcb_keysym_t backSpace = 0xff08;
constexpr xcb_keysym_t returnKey = 0xff0d;
constexpr xcb_keysym_t tabKey = 0xff09;
constexpr xcb_keysym_t shiftLeft = 0xffe1;

// How long a borrowed key code keeps its symbol after the last typing: a
// busy client reads the keyboard map when it gets to the MappingNotify,
// and a key code put back before then would type nothing there.
constexpr auto lendTime = std::chrono::seconds(3);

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

void fake(xcb_connection_t* c, std::uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// Key codes that had no symbols, given one for our typing; put back once
// no typing has used them for a while. Never destroyed: the putting back
// runs on a thread of its own.
struct Lent {
    std::mutex mutex;
    std::map<xcb_keycode_t, xcb_keysym_t> codes;
    std::uint64_t generation = 0;
};
Lent& lent() {
    static auto* state = new Lent;
    return *state;
}

void putBackLater(std::uint64_t generation) {
    std::thread([generation] {
        std::this_thread::sleep_for(lendTime);
        Lent& state = lent();
        std::lock_guard lock(state.mutex);
        if (state.generation != generation || state.codes.empty()) return;
        Connection connection;
        connection.c = xcb_connect(nullptr, nullptr);
        if (!connection.c || xcb_connection_has_error(connection.c)) return;
        xcb_keysym_t none[2] = {0, 0};
        for (const auto& [code, keysym] : state.codes)
            xcb_change_keyboard_mapping(connection.c, 1, code, 2, none);
        sync(connection.c);
        state.codes.clear();
    }).detach();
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

    Lent& state = lent();
    std::lock_guard lock(state.mutex);
    const std::uint64_t generation = ++state.generation;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&free)> mapping(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, minCode, maxCode - minCode + 1),
                                       nullptr),
        &free);
    if (!mapping) return false;
    const int perCode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const auto symbol = [&](int code, int level) {
        return level < perCode ? syms[(code - minCode) * perCode + level] : xcb_keysym_t(0);
    };
    // A code someone else mapped since is no longer ours to lend.
    for (auto it = state.codes.begin(); it != state.codes.end();)
        it = symbol(it->first, 0) == it->second ? std::next(it) : state.codes.erase(it);
    std::vector<xcb_keycode_t> spare;
    for (int code = maxCode; code >= minCode; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i) empty = empty && symbol(code, i) == 0;
        if (empty) spare.push_back(static_cast<xcb_keycode_t>(code));
    }
    auto codeAt = [&](xcb_keysym_t keysym, int level) -> xcb_keycode_t {
        for (int code = minCode; code <= maxCode; ++code)
            if (symbol(code, level) == keysym) return static_cast<xcb_keycode_t>(code);
        return 0;
    };
    const xcb_keycode_t shift = codeAt(shiftLeft, 0);

    // A symbol on a key's first level is typed plainly, on its second with
    // Shift held: neither waits for a client to read a changed map. The
    // rest goes on key codes that had none, all mapped before the typing.
    std::vector<xcb_keysym_t> keysyms(std::size_t(backspaces), backSpace);
    for (char32_t cp : text.toUcs4()) keysyms.push_back(keysymOf(cp));
    std::map<xcb_keysym_t, xcb_keycode_t> borrowed;
    for (const auto& [code, keysym] : state.codes) borrowed[keysym] = code;
    bool remapped = false;
    for (xcb_keysym_t keysym : keysyms) {
        if (codeAt(keysym, 0) || (shift && codeAt(keysym, 1)) || borrowed.count(keysym)) continue;
        // Once the empty codes are gone, a code lent for a symbol this text
        // does not need.
        xcb_keycode_t code = 0;
        if (!spare.empty()) {
            code = spare.front();
            spare.erase(spare.begin());
        } else {
            for (auto& [other, otherSym] : state.codes)
                if (std::count(keysyms.begin(), keysyms.end(), otherSym) == 0) {
                    code = other;
                    borrowed.erase(otherSym);
                    break;
                }
        }
        if (!code) continue;  // typed one by one on a reused code below
        xcb_keysym_t both[2] = {keysym, keysym};
        xcb_change_keyboard_mapping(c, 1, code, 2, both);
        state.codes[code] = keysym;
        borrowed[keysym] = code;
        remapped = true;
    }
    if (remapped) {
        sync(c);
        // Clients read the new map from the MappingNotify first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const xcb_keycode_t fallback = state.codes.empty() ? maxCode : state.codes.begin()->first;
    for (xcb_keysym_t keysym : keysyms) {
        if (xcb_keycode_t code = codeAt(keysym, 0)) {
            fake(c, XCB_KEY_PRESS, code);
            fake(c, XCB_KEY_RELEASE, code);
        } else if (xcb_keycode_t shifted = shift ? codeAt(keysym, 1) : 0) {
            fake(c, XCB_KEY_PRESS, shift);
            fake(c, XCB_KEY_PRESS, shifted);
            fake(c, XCB_KEY_RELEASE, shifted);
            fake(c, XCB_KEY_RELEASE, shift);
        } else if (auto it = borrowed.find(keysym); it != borrowed.end()) {
            fake(c, XCB_KEY_PRESS, it->second);
            fake(c, XCB_KEY_RELEASE, it->second);
        } else {
            // More different symbols than spare codes: one code remapped
            // for each press.
            if (auto had = state.codes.find(fallback); had != state.codes.end()) borrowed.erase(had->second);
            xcb_keysym_t both[2] = {keysym, keysym};
            xcb_change_keyboard_mapping(c, 1, fallback, 2, both);
            sync(c);
            state.codes[fallback] = keysym;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fake(c, XCB_KEY_PRESS, fallback);
            fake(c, XCB_KEY_RELEASE, fallback);
        }
        sync(c);
    }
    if (!state.codes.empty()) putBackLater(generation);
    return true;
}

}  // namespace platform

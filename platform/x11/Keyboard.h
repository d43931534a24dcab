#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Reads which keys are held down on the X display, whichever client has the
// focus. Without a reachable display every key reads as up.
class Keyboard {
public:
    // Connects to $DISPLAY.
    Keyboard();
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    bool isConnected() const;

    // Whether any key that produces `keysym` is down right now.
    bool isKeysymDown(std::uint32_t keysym);

    // Whether the key standing in for a macOS virtual key code is down; codes
    // without a stand-in read as up.
    bool isMacKeyDown(std::uint16_t macKeyCode);

    // Whether the X key code is the key standing in for a macOS virtual key
    // code, by what the key types unshifted (or shifted, for the keypad's
    // digits with Num Lock off); false without a display.
    bool isMacKey(std::uint32_t keycode, std::uint16_t macKeyCode);

    // The X keysym standing in for a macOS virtual key code, 0 when none.
    // Option is Alt, Command is Control, Control is Super.
    static std::uint32_t keysymForMacKeyCode(std::uint16_t macKeyCode);
    // The macOS virtual key code of the key that types `keysym`, through the
    // same table; none for a keysym without a stand-in.
    static std::optional<std::uint16_t> macKeyCodeForKeysym(std::uint32_t keysym);
    // What the key of `keysym` types without modifiers, in the form macOS
    // reports it: Return "\r", Escape "\x1b", Backspace "\x7f", the function,
    // arrow and page keys as their private-use characters; none for a key
    // that types nothing (a modifier).
    static std::optional<std::string> charactersForKeysym(std::uint32_t keysym);
    // True for the keys F1 to F20.
    static bool isFunctionKeysym(std::uint32_t keysym);

    // The keysym the X key code types with no modifier held; 0 without a
    // display or for an unmapped key.
    std::uint32_t unmodifiedKeysym(std::uint32_t keycode);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform

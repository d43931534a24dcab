#pragma once

#include <cstdint>
#include <memory>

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

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform

#pragma once

#include <Qt>

namespace mnemix {

// Window style bits with the raw values stored and passed around elsewhere.
// On X11 they become window-manager hints; the full-size content view has no
// counterpart and changes nothing.
struct WindowStyleMask {
    enum : unsigned {
        borderless = 0,
        titled = 1u << 0,
        closable = 1u << 1,
        miniaturizable = 1u << 2,
        resizable = 1u << 3,
        nonactivatingPanel = 1u << 7,
        fullSizeContentView = 1u << 15,
    };
    // Titled, closable, miniaturizable, resizable, full-size content view.
    static constexpr unsigned standard = 0x800F;

    unsigned rawValue = standard;

    bool contains(unsigned bits) const { return (rawValue & bits) == bits; }
};

Qt::WindowFlags windowFlagsFor(WindowStyleMask style);

}  // namespace mnemix

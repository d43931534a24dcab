#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/x11/XConnection.h"

class QSocketNotifier;

namespace platform {

// The device-independent modifier flags as macOS reports them with a
// flags-changed event; Command is Control, Option is Alt, Control is Super.
namespace macModifierFlags {
inline constexpr std::uint32_t capsLock = 0x10000;
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
}  // namespace macModifierFlags

// The macModifierFlags of an X modifier mask: Command is Ctrl, Option is
// Alt, Control is Super/Meta, and caps lock counts (Num Lock does not).
std::uint32_t macModifierFlagsFromXMask(std::uint16_t mask);
// The X modifier mask of the keys held on $DISPLAY now, read with a
// connection of its own; 0 without a display.
std::uint16_t currentXModifierMask();

// Follows the modifier keys on the display, whichever client has the focus,
// through XInput 2 raw key events on the root window, and reports the held
// modifiers as macModifierFlags each time a modifier key goes down or up.
// Nothing is grabbed and no other key is looked at. Keeps its own display
// connection; without a display or XInput 2.1 it stays silent. Reports on
// the thread that made it (the main thread).
class ModifierFlagsMonitor : public QObject {
public:
    using Handler = std::function<void(std::uint32_t flags)>;

    explicit ModifierFlagsMonitor(Handler handler, QObject* parent = nullptr);
    ~ModifierFlagsMonitor() override;

    bool isWatching() const;

private:
    void readEvents();
    void loadKeyboard();

    struct State;
    std::unique_ptr<XConnection> connection_;
    std::unique_ptr<State> state_;
    Handler handler_;
    QSocketNotifier* notifier_ = nullptr;  // owned as a child
};

}  // namespace platform

#pragma once

#include <QString>
#include <optional>

namespace platform::ax {

// The accessibility bus of the session, found as libatspi finds it: through
// $AT_SPI_BUS_ADDRESS, else the root window's AT_SPI_BUS property, else by
// asking the session bus's org.a11y.Bus (which starts the bus launcher on
// demand). Reachable means a connection to it succeeds: the reader can then
// read, so it is also what the accessibility permission says.
// `sessionBusAddress` empty reads $DBUS_SESSION_BUS_ADDRESS. Every call
// waits at most `timeoutMs`.
std::optional<QString> accessibilityBusAddress(const QString& sessionBusAddress = {}, int timeoutMs = 2000);
bool isAccessibilityBusReachable(const QString& sessionBusAddress = {}, int timeoutMs = 2000);

// Connects libatspi once per process, on the main thread, after the bus
// was found reachable; sets the 1.0 s call time-out and makes sure the
// GLib sources of the connection are dispatched by the Qt main loop.
// False when the bus is not reachable or this is not the main thread.
bool ensureAtspi();

// libatspi's own call time-out, process-wide.
void setAtspiTimeout(int milliseconds);
int atspiTimeout();

}  // namespace platform::ax

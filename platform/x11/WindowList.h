#pragma once

#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/XConnection.h"

namespace platform {

// One window of the display's window list, keyed like the window records the
// rest of the code reads ("kCGWindowNumber", ...). Values: number as
// quint32, owner pid as qint32 (its _NET_WM_PID, else the process the X
// server knows the client by; 0 when neither says, as for a client over the
// network), layer, store type, sharing state and memory usage as qint64,
// alpha as double, on-screen as bool, names as QString (absent when the
// window has none), and bounds as a map with "X", "Y", "Width", "Height"
// (doubles).
using WindowInfoDict = QVariantMap;

namespace WindowKey {
inline const QString number = QStringLiteral("kCGWindowNumber");
inline const QString ownerPID = QStringLiteral("kCGWindowOwnerPID");
inline const QString ownerName = QStringLiteral("kCGWindowOwnerName");
inline const QString name = QStringLiteral("kCGWindowName");
inline const QString bounds = QStringLiteral("kCGWindowBounds");
inline const QString layer = QStringLiteral("kCGWindowLayer");
inline const QString isOnscreen = QStringLiteral("kCGWindowIsOnscreen");
inline const QString alpha = QStringLiteral("kCGWindowAlpha");
inline const QString storeType = QStringLiteral("kCGWindowStoreType");
inline const QString sharingState = QStringLiteral("kCGWindowSharingState");
inline const QString memoryUsage = QStringLiteral("kCGWindowMemoryUsage");
inline const QString backingLocationVideoMemory = QStringLiteral("kCGWindowBackingLocationVideoMemory");
// X11 only: what the application-identity lookup needs, present when set.
inline const QString x11WindowClass = QStringLiteral("X11WindowClass");
inline const QString x11WindowInstance = QStringLiteral("X11WindowInstance");
inline const QString x11GtkApplicationId = QStringLiteral("X11GtkApplicationId");
}  // namespace WindowKey

// Option bits, with the values callers pass as raw window-list options.
enum WindowListOption : std::uint32_t {
    windowListOptionAll = 0,
    windowListOptionOnScreenOnly = 1u << 0,
    windowListOptionOnScreenAboveWindow = 1u << 1,
    windowListOptionOnScreenBelowWindow = 1u << 2,
    windowListOptionIncludingWindow = 1u << 3,
    windowListExcludeDesktopElements = 1u << 4,
};

// Layers as the callers expect them: normal application windows lie in
// [0, 24). EWMH types and states map onto these.
namespace WindowLayer {
inline constexpr std::int64_t desktop = -2147483623;  // _NET_WM_WINDOW_TYPE_DESKTOP
inline constexpr std::int64_t normal = 0;
inline constexpr std::int64_t floating = 3;  // _NET_WM_STATE_ABOVE
inline constexpr std::int64_t dock = 20;     // _NET_WM_WINDOW_TYPE_DOCK (panels)
inline constexpr std::int64_t notification = 25;
inline constexpr std::int64_t popUpMenu = 101;  // menus, tooltips, combo lists
}  // namespace WindowLayer

// Whether a window on `layer` is an application's own: the normal layers,
// less the desktop shell's panels and docks (xfce4-panel, a taskbar), which
// are parts of the desktop and no application the user works in.
inline bool isApplicationWindowLayer(std::int64_t layer) {
    return layer >= 0 && layer < 24 && layer != WindowLayer::dock;
}

// The client windows of the display, front to back (_NET_CLIENT_LIST_STACKING
// reversed). `options` as above; `relativeToWindow` is read by the above,
// below and including options. Bounds are the frame's (the client plus the
// window manager's _NET_FRAME_EXTENTS), origin at the main screen's top-left
// corner, y down. Empty without a display.
std::vector<WindowInfoDict> windowInfoList(std::uint32_t options, std::uint32_t relativeToWindow = 0,
                                           XConnection& x = XConnection::shared());

// One client window by number, on screen or not; nullopt when the display
// does not know it as a client.
std::optional<WindowInfoDict> windowInfo(std::uint32_t number, XConnection& x = XConnection::shared());

// _NET_ACTIVE_WINDOW, nullopt when none.
std::optional<std::uint32_t> activeWindow(XConnection& x = XConnection::shared());
// Asks the window manager to make a window the active one, as a pager
// would (a request of the user's); false without a display.
bool requestActivation(std::uint32_t window, XConnection& x = XConnection::shared());
// Asks the window manager to close a client window (_NET_CLOSE_WINDOW, as
// a pager would); the client may still ask its user first. False without a
// display.
bool requestClose(std::uint32_t window, XConnection& x = XConnection::shared());
// The process of the active window (as the window list's owner pid),
// nullopt when none or unknown.
std::optional<std::int32_t> activeWindowPid(XConnection& x = XConnection::shared());
// The active window when it belongs to another process than this one (the
// application the user came from); nullopt when none, ours, or already gone.
std::optional<std::uint32_t> otherProcessActiveWindow(XConnection& x = XConnection::shared());
// _NET_CURRENT_DESKTOP, nullopt when the window manager does not say.
std::optional<std::uint32_t> currentDesktop(XConnection& x = XConnection::shared());
// The window manager's own process (the _NET_WM_PID of its
// _NET_SUPPORTING_WM_CHECK window), nullopt when it does not say.
std::optional<std::int32_t> windowManagerPid(XConnection& x = XConnection::shared());

// Bounds in and out of their dictionary form; nullopt when `value` is not a
// map with four numbers.
QVariantMap boundsDictionary(const QRectF& rect);
std::optional<QRectF> boundsFromDictionary(const QVariant& value);

}  // namespace platform

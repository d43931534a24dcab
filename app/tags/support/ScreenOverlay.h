#pragma once

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QWidget>
#include <functional>

namespace tavrinox {

// Pieces of the full-screen overlays of tagging (area capture, tagging
// selection): windows of this process over the main screen.

// No frame, above the others, outside the window manager's stacking.
inline constexpr Qt::WindowFlags screenOverlayFlags =
    Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint;

// The main screen's rectangle in X root coordinates (a fallback size without
// a screen).
QRect mainScreenGeometry();
// What the main screen shows now. Taken before an overlay covers it: without
// a compositor the overlay shows this instead of being see-through. Null
// without a screen.
QImage grabMainScreen();

// Takes the keyboard for `window` once it is mapped, so Escape reaches it
// whoever has the focus; the grab ends with the window, or the process.
void grabKeyboardWhenShown(QWidget* window);

// Calls `then` (with `context` alive) when the app stops being the active
// one for more than a moment: focus moving between the app's own windows
// passes through an inactive state briefly.
QMetaObject::Connection whenAppResignsActive(QObject* context, std::function<void()> then);

// A rectangle between a view's y-up points and its widget coordinates (y
// down); the same both ways.
QRectF flippedRect(const QRectF& rect, double viewHeight);

}  // namespace tavrinox

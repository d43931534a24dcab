#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/XConnection.h"

namespace platform {

// One screen of the display (a RandR monitor).
struct ScreenInfo {
    std::uint32_t id = 0;  // its first RandR output, 0 without RandR
    QString name;          // the monitor's (RandR output) name, e.g. "HDMI-1"
    // In the global space of screen frames: origin at the main screen's
    // bottom-left corner, y up.
    QRectF frame;
    // The same rectangle in X root coordinates (top-left origin, y down).
    QRect rootGeometry;
    bool isMain = false;
    // 1 unless Xft.dpi says otherwise (dpi / 96).
    double backingScaleFactor = 1.0;
    // The raw EDID of its first output that has one.
    std::optional<QByteArray> edid;
};

// The screens, main screen first, then in RandR's order. Without RandR
// monitors, one screen covering the root window. Empty without a display.
std::vector<ScreenInfo> screens(XConnection& x = XConnection::shared());
std::optional<ScreenInfo> mainScreen(XConnection& x = XConnection::shared());

// The EDID of the RandR output named `outputName` (what QScreen::name()
// gives on X11), nullopt when none.
std::optional<QByteArray> edidForOutput(const QString& outputName, XConnection& x = XConnection::shared());

// The one place where X root coordinates turn into the global space of
// screen frames and mouse positions (origin at the main screen's bottom-left
// corner, y up), and into window bounds (origin at its top-left, y down).
// `mainRoot` is the main screen's rectangle in root coordinates.
QRectF screenFrameFromRoot(const QRect& rootRect, const QRect& mainRoot);
QPointF globalPointFromRoot(const QPointF& rootPoint, const QRect& mainRoot);
QRectF windowBoundsFromRoot(const QRectF& rootRect, const QRect& mainRoot);
// The way back: a rectangle of the global space of screen frames in X root
// coordinates.
QRectF rootFromScreenFrame(const QRectF& screenRect, const QRect& mainRoot);

}  // namespace platform

#pragma once

#include <QColor>
#include <QIcon>
#include <QLinearGradient>
#include <QRectF>
#include <QString>
#include <optional>
#include <string>

namespace tavrinox {

// The window's colours.
inline const QColor remindersWindowBackground(39, 39, 49);  // also the field fill
inline const QColor remindersContentBackground(51, 51, 63);
inline const QColor remindersLabelGrey(157, 157, 163);
inline const QColor remindersLightText(241, 241, 241);
inline const QColor remindersAddressBlue(75, 190, 255);

// The blue gradient of the reminders window's highlights: (104, 137, 255)
// at the middle of the rectangle's leading edge to (64, 209, 255) at one and
// a half widths along, so the second colour lies beyond the trailing edge.
QLinearGradient remindersGradient(const QRectF& rect);

// The window's pictures by their artwork names ("window_app",
// "reminders_tab", "reminders_back"): icon-theme
// pictures where the theme has one, else a drawn stand-in, never null.
QIcon reminderAsset(const QString& name);

// The icon of the application a reminder was set in, by the bundle
// identifier of its window (the desktop entry's Icon=); "window_app" without
// a window or an icon.
QIcon reminderAppIcon(const std::optional<std::string>& bundleId);

// The texts that fall back to "--": a reminder's application name, its
// address line and its title line.
inline const QString missingText = QStringLiteral("--");

}  // namespace tavrinox

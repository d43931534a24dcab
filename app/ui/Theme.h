#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <optional>
#include <string_view>

class QWidget;

namespace tavrinox {

// The one place that holds the app's colours and fonts, so every window
// looks like one product. Sizes are points, which are pixels at the X
// screen's scale of 1.

enum class Appearance { light, dark };

// The palette of an appearance: window, text, base (text background),
// button and highlight colours.
QPalette appearancePalette(Appearance appearance);
// Gives `widget` (and its children) the palette of `appearance`.
void applyAppearance(QWidget* widget, Appearance appearance);
// The appearance `widget` is drawn in, read from its palette.
Appearance appearanceOf(const QWidget* widget);

// The system font at `points`, with the weight.
QFont systemFont(double points, QFont::Weight weight = QFont::Normal);
// The user's fixed-pitch font at `points`.
QFont fixedPitchFont(double points);

// The text colour and the text background of the widget's appearance.
QColor systemTextColor(const QWidget* widget);
QColor textBackgroundColor(const QWidget* widget);

// Colours the app names in place of an asset catalog; none for unknown
// names. Known: "tagging-field-placeholder".
std::optional<QColor> namedColor(std::string_view name);

// The dark backing of popovers (opaque: X11 has no compositor to blend).
QColor popoverBackground();

}  // namespace tavrinox

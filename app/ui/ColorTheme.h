#pragma once

#include <QColor>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/RawValues.h"

namespace tavrinox {

// The floating capture button's colour themes; the raw value is what the
// configuration keeps under "TNselectedTheme".
enum class TNColorTheme { green, purple, blue, linear, black, orange, usFlag, livesMatter };

template <>
struct RawValues<TNColorTheme> {
    static constexpr std::string_view values[] = {"green", "purple", "blue",   "linear",
                                                  "black", "orange", "usFlag", "livesMatter"};
};

// The theme's gradient pair: the first colour, then the second.
std::pair<QColor, QColor> colors(TNColorTheme theme);

// The theme named by a stored "TNselectedTheme"; purple when it names none.
TNColorTheme selectedColorTheme(std::string_view stored);

}  // namespace tavrinox

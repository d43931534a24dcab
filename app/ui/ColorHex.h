#pragma once

#include <QColor>
#include <string>
#include <string_view>

namespace tavrinox {

// The colour as eight upper-case hex digits, red, green, blue, alpha, each
// channel rounded half away from zero; no "#".
std::string hexString(const QColor& color);
// A colour from three, six or eight hex digits with an optional "#"; any
// other length gives transparent black. A pair that does not start with a
// hex digit reads as 0.
QColor colorFromHexString(std::string_view text);

}  // namespace tavrinox

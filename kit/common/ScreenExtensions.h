#pragma once

#include <QByteArray>
#include <optional>
#include <string>

class QScreen;

namespace mnemix {

// The product name of a display: the monitor name its EDID carries;
// "Unknown screen" when the display has no EDID (or one without vendor and
// product), "Unnamed screen" when its EDID has no name.
std::string displayName(const QScreen& screen);

// The same from the display's raw EDID (RandR's "EDID" output property).
std::string displayNameFromEdid(const std::optional<QByteArray>& edid);

}  // namespace mnemix

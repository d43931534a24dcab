#include "common/ScreenExtensions.h"

#include <QScreen>

namespace mnemix {

namespace {

constexpr const char* unknownScreen = "Unknown screen";
constexpr const char* unnamedScreen = "Unnamed screen";

}  // namespace

std::string displayName(const QScreen& screen) {
    // Qt reads the EDID through RandR: the model is the monitor-name
    // descriptor, the manufacturer is set whenever an EDID was found.
    const QString model = screen.model().trimmed();
    if (!model.isEmpty()) return model.toStdString();
    if (!screen.manufacturer().isEmpty()) return unnamedScreen;
    return unknownScreen;
}

std::string displayNameFromEdid(const std::optional<QByteArray>& edid) {
    static constexpr unsigned char header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (!edid || edid->size() < 128) return unknownScreen;
    const auto* bytes = reinterpret_cast<const unsigned char*>(edid->constData());
    for (int i = 0; i < 8; ++i)
        if (bytes[i] != header[i]) return unknownScreen;
    const unsigned vendor = (bytes[8] << 8) | bytes[9];
    const unsigned product = bytes[10] | (bytes[11] << 8);
    if (vendor == 0 || product == 0) return unknownScreen;

    // Four 18-byte descriptors from offset 54; a display descriptor starts
    // with three zero bytes, its tag 0xFC marks the monitor name (13 bytes,
    // ended by a line feed and padded with blanks).
    for (int d = 0; d < 4; ++d) {
        const unsigned char* desc = bytes + 54 + d * 18;
        if (desc[0] != 0 || desc[1] != 0 || desc[2] != 0 || desc[3] != 0xfc) continue;
        std::string name;
        for (int i = 5; i < 18 && desc[i] != 0x0a && desc[i] != 0; ++i)
            name.push_back(desc[i] >= 0x20 && desc[i] < 0x7f ? char(desc[i]) : '?');
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name.empty()) return unnamedScreen;
        return name;
    }
    return unnamedScreen;
}

}  // namespace mnemix

#include "ui/ColorHex.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavrinox {

std::string hexString(const QColor& color) {
    const auto channel = [](float value) { return static_cast<unsigned>(std::lround(value * 255.0)); };
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", channel(color.redF()), channel(color.greenF()),
                  channel(color.blueF()), channel(color.alphaF()));
    return text;
}

QColor colorFromHexString(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    std::string digits;
    switch (text.size()) {
        case 8:
            digits = text;
            break;
        case 6:
            digits = std::string(text) + "FF";
            break;
        case 3:
            for (char c : text) digits += std::string(2, c);
            digits += "FF";
            break;
        default:
            return QColor::fromRgbF(0, 0, 0, 0);
    }
    float channels[4];
    for (int i = 0; i < 4; ++i) {
        const std::string pair = digits.substr(std::size_t(i) * 2, 2);
        channels[i] = float(std::strtoul(pair.c_str(), nullptr, 16)) / 255.0f;
    }
    return QColor::fromRgbF(channels[0], channels[1], channels[2], channels[3]);
}

}  // namespace tavrinox

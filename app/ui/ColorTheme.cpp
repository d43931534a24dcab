#include "ui/ColorTheme.h"

namespace tavrinox {

namespace {

// Components are single-precision, as the colour literals are.
QColor rgb(float red, float green, float blue) {
    return QColor::fromRgbF(red, green, blue, 1.0f);
}

constexpr float of255(int value) {
    return static_cast<float>(value) / 255.0f;
}

}  // namespace

std::pair<QColor, QColor> colors(TNColorTheme theme) {
    switch (theme) {
        case TNColorTheme::green:
            return {rgb(0.251f, 0.82f, 1.0f), rgb(0.486f, 0.969f, 0.62f)};
        case TNColorTheme::purple:
            return {rgb(0.408f, 0.537f, 1.0f), rgb(1.0f, 0.408f, 0.729f)};
        case TNColorTheme::blue:
            return {rgb(0.408f, 0.537f, 1.0f), rgb(0.251f, 0.82f, 1.0f)};
        case TNColorTheme::linear:
            return {rgb(1.0f, 0.408f, 0.729f), rgb(0.486f, 0.969f, 0.62f)};
        case TNColorTheme::black:
            return {rgb(of255(59), of255(54), of255(63)), rgb(of255(59), of255(54), of255(63))};
        case TNColorTheme::orange:
            return {rgb(1.0f, of255(144), of255(108)), rgb(1.0f, of255(229), of255(160))};
        case TNColorTheme::usFlag:
            return {rgb(1.0f, of255(93), of255(93)), rgb(of255(19), of255(164), of255(226))};
        case TNColorTheme::livesMatter:
            return {rgb(of255(59), of255(54), of255(63)), rgb(0.57230675f, 0.57230675f, 0.57230675f)};
    }
    return {};
}

TNColorTheme selectedColorTheme(std::string_view stored) {
    return fromRawValue<TNColorTheme>(stored).value_or(TNColorTheme::purple);
}

}  // namespace tavrinox

#pragma once

#include <QPainterPath>
#include <QRectF>
#include <cstdint>
#include <initializer_list>

namespace mnemix {

// A set of rectangle corners, kept as a bit set. The names say where a corner
// is on screen: `topLeft` is the upper-left corner as one sees it.
struct Corners {
    std::uint8_t rawValue = 0;

    static const Corners topLeft;
    static const Corners bottomLeft;
    static const Corners topRight;
    static const Corners bottomRight;
    static const Corners all;

    constexpr Corners() = default;
    constexpr explicit Corners(std::uint8_t raw) : rawValue(raw & 15) {}
    constexpr Corners(std::initializer_list<Corners> corners) {
        for (Corners c : corners) rawValue |= c.rawValue;
    }

    constexpr bool contains(Corners other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr Corners operator|(Corners other) const { return Corners(rawValue | other.rawValue); }
    constexpr Corners operator&(Corners other) const { return Corners(rawValue & other.rawValue); }
    constexpr bool operator==(const Corners&) const = default;

    // Top and bottom exchanged, for a set meant for the other vertical
    // orientation.
    constexpr Corners flipped() const {
        std::uint8_t out = 0;
        if (rawValue & 1) out |= 2;
        if (rawValue & 2) out |= 1;
        if (rawValue & 4) out |= 8;
        if (rawValue & 8) out |= 4;
        return Corners(out);
    }
};

constexpr Corners Corners::topLeft{std::uint8_t{1}};
constexpr Corners Corners::bottomLeft{std::uint8_t{2}};
constexpr Corners Corners::topRight{std::uint8_t{4}};
constexpr Corners Corners::bottomRight{std::uint8_t{8}};
constexpr Corners Corners::all{std::uint8_t{15}};

// One closed subpath around `rect` whose chosen corners are quarter circles
// of `cornerRadius`; it runs bottom-right, top-right, top-left, bottom-left
// (counter-clockwise as seen on screen). The radius is not clamped: a radius
// above half the side gives overlapping arcs.
QPainterPath rounded(const QRectF& rect, Corners roundedCorners, double cornerRadius);

}  // namespace mnemix

#pragma once

#include <QImage>
#include <string>

namespace tavrinox {

// A marked moment on the timeline's slider: a captured area, a like, a tag,
// a note, a reminder, a call ... `start` and `end` are its first and last
// frame as fractions of the slider (frame index over frame count − 1).
struct SliderMark {
    enum class Style {
        capture,
        heart,
        bulb,
        crop,
        tag,
        want,
        note,
        follow,
        todo,
        bookmark,
        marker,
        thread,
        mobile,
        cart,
        install,
        update,
        reminder,
        call,
        audio,
    };
    static constexpr int styleCount = 19;

    Style style = Style::capture;
    double start = 0;
    double end = 0;

    // `start` for a one-frame mark (kept exact), else the middle.
    double centre() const { return start == end ? start : (start + end) / 2; }
    bool operator==(const SliderMark&) const = default;

    // The asset names of a style: its look on the scale, its highlighted
    // look, and the icon of the moment's details.
    static std::string imageName(Style style);
    static std::string filledImageName(Style style);
    static std::string detailImageName(Style style);
    static QImage image(Style style);
    static QImage filledImage(Style style);
    static QImage detailImage(Style style);
};

}  // namespace tavrinox

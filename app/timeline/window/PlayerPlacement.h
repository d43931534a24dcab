#pragma once

#include <QRectF>
#include <optional>
#include <vector>

namespace tavrinox {

// Where the frame player lies inside the timeline's content view. A
// recorded frame holds all recorded displays side by side; the view shows
// all of them fitted, one of them enlarged to fill the view, or, in window
// mode, the part of the frame where one recorded window lay. Screens in the
// global space of screen frames (main screen's bottom-left, y up), the
// window in window-list coordinates (main screen's top-left, y down), the
// result in the view's (y down).
struct PlayerPlacement {
    QRectF frame;
    // The selected display as used; differs from the one asked for when
    // that was out of range and fell back to display 0.
    int currentScreen = 0;
    // The fallback happened: the controller stores `currentScreen` and
    // asks the view for another layout.
    bool needsLayout = false;
};

// `currentScreen` is -1 for all displays, else an index into `screens`;
// `windowFrame` is the recorded window of window mode.
PlayerPlacement placePlayer(const QRectF& bounds, const std::vector<QRectF>& screens,
                            const std::optional<QRectF>& windowFrame, int currentScreen);

// The bounding rectangle of all displays (empty ones add nothing).
QRectF screensBoundingRect(const std::vector<QRectF>& screens);

}  // namespace tavrinox

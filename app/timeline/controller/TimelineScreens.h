#pragma once

#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <functional>
#include <optional>
#include <vector>

#include "timeline/window/SmallScreenView.h"

namespace tavrinox {

// The timeline's screen selection: the recorded displays at the shown
// frame, the one the player shows (−1 for all of them) and the small map
// of the screens above the bar. The timeline controller owns one and hands
// it the screens its live-update tick reads. Main thread only.
class TimelineScreens {
public:
    // What the selection asks of the timeline around it.
    struct Host {
        // The view lays out again at its next turn, or at once.
        std::function<void()> setNeedsLayout;
        std::function<void()> layoutNow;
        // The box of the screens changed: the player's pointer space.
        std::function<void(QRectF box)> boxChanged;
        // A screen is about to be picked: window outlines are put away.
        std::function<void()> willSelect;
        // Whether the controls, and with them the map, are hidden.
        std::function<bool()> controlsHidden;
        // The bottom right corner the map sits at, in the view.
        std::function<std::optional<QPoint>()> mapCorner;
    };

    explicit TimelineScreens(Host host);

    const std::vector<QRectF>& screens() const { return screens_; }
    int current() const { return current_; }
    // A new screen set re-lays the player and shows the one screen, or all
    // of several; the same set keeps the user's choice.
    void set(std::vector<QRectF> screens);
    // The box of the recorded screens, always holding the origin; zero
    // without screens.
    QRectF boundingRect() const;
    // −1 for all screens; false for an index out of range.
    bool select(int index);
    // The player's placement settled on another screen than the picked one.
    void placementChose(int index) { current_ = index; }

    // The small map; shown for two or more screens while the controls are.
    void setMap(SmallScreenView* map) { map_ = map; }
    SmallScreenView* map() const { return map_; }
    void updateMap();
    void placeMap();
    void hideMap();
    // A click at a point of the map: that screen, or all screens when it
    // is the one selected already.
    void toggle(QPointF at, SmallScreenView* in);

private:
    Host host_;
    std::vector<QRectF> screens_;
    int current_ = 0;
    QPointer<SmallScreenView> map_;
};

}  // namespace tavrinox

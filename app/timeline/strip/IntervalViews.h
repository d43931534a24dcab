#pragma once

#include <QPainterPath>
#include <QWidget>
#include <optional>
#include <vector>

namespace tavrinox {

// The small views an interval cell of the activity strip is made of. They
// draw with y up from their bottom edge, as the shapes were designed, and
// take no clicks.

// Tick lines between the groups of bars: `count` lines, each in the middle
// of the gap before the first bar of its group.
class MnemixIntervalScale : public QWidget {
public:
    explicit MnemixIntervalScale(QWidget* parent = nullptr);

    int count = 0;
    double xMargin = 0;
    double spacing = 0;
    double barWidth = 0;

    // The x of each tick from the current settings and width; none drawn
    // while count or barWidth is 0.
    std::vector<double> tickXs() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A band like a hill of daylight behind the bars: the same hill for every
// day, not taken from sunrise and sunset.
class MnemixIntervalDaylight : public QWidget {
public:
    explicit MnemixIntervalDaylight(QWidget* parent = nullptr);

    // The hill in widget coordinates.
    QPainterPath hill() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The selection ring: a 3-point gradient ring with rounded corners; gone in
// a frame 9 points wide or high or less.
class MnemixIntervalFrame : public QWidget {
public:
    explicit MnemixIntervalFrame(QWidget* parent = nullptr);

    // The ring's mask, none when the frame is too small for it.
    std::optional<QPainterPath> mask() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A view with the drop shadow that swallows presses, so a click between
// its parts does not reach what lies behind it.
class MnemixContainerView : public QWidget {
public:
    explicit MnemixContainerView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A rectangle given with y up from the bottom of a parent `height` high, in
// the parent's (y down) coordinates.
QRectF fromBottom(double x, double y, double width, double height, double parentHeight);

}  // namespace tavrinox

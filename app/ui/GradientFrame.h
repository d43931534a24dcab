#pragma once

#include <QPainterPath>
#include <QWidget>

#include "ui/ColorTheme.h"

namespace tavrinox {

// A ring along the view's edges filled with a diagonal gradient of a colour
// theme (first colour at the lower-left corner, second at the upper-right)
// at 75 % opacity; a width of 0 or less fills the whole view. The timeline
// outlines recorded windows with it.
class GradientFrame : public QWidget {
public:
    static constexpr double opacity = 0.75;

    explicit GradientFrame(QWidget* parent = nullptr);

    void setTheme(TNColorTheme theme);
    void setFrameWidth(double width);
    void setRadius(double radius);

    // What is filled in a view of `size`: the outer edge, rounded by
    // `radius`, less the bounds inset by `width` (rounded 2 × 2 unless less
    // than 4 points in either side), by the even-odd rule.
    static QPainterPath ringPath(const QSizeF& size, double width, double radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TNColorTheme theme_ = TNColorTheme::orange;
    double width_ = 4;
    double radius_ = 4;
};

}  // namespace tavrinox

#pragma once

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

namespace tavrinox {

class GradientFrame;

// The largest rectangle of width/height `aspect` centred in `bounds`; the
// whole of `bounds` without an aspect (0 or less).
QRectF fitCenteredRect(const QRectF& bounds, double aspect);

// Keeps `view` centred in its parent at the largest size of its
// "aspectRatio" property that fits (the parent's size without one), on
// every resize of the parent. Nothing without a parent.
void fitCenteredInSuperview(QWidget* view);

// The base of every view over the frame player: the recorded screens'
// bounding box and the main screen, and the conversion of window bounds into
// the overlay. Screen frames are in the global space of screen frames
// (main screen's bottom-left, y up), window bounds in window-list
// coordinates (main screen's top-left, y down).
class FrameOverlay : public QWidget {
public:
    explicit FrameOverlay(QWidget* parent = nullptr);

    QRectF screenBBox() const { return screenBBox_; }
    void setScreenBBox(const QRectF& box) { screenBBox_ = box; }
    void setMainScreen(const QRectF& screen) { mainScreen_ = screen; }

    // Keeps the overlay's width/height at the box's (only for a box with a
    // width and height), and places it again when it is fitted.
    void updateAspectConstraint();
    std::optional<double> aspect() const;

    // Window bounds to the overlay's own y-up coordinates (origin bottom left).
    QRectF overlayRect(const QRectF& windowBounds) const;
    // The same for any area of `size` that shows the box.
    static QRectF overlayRect(const QRectF& windowBounds, const QRectF& screenBBox, const QRectF& mainScreen,
                              const QSizeF& size);
    // The same in widget coordinates (origin top left).
    QRectF widgetRect(const QRectF& windowBounds) const;

private:
    QRectF screenBBox_;
    QRectF mainScreen_;
};

// One orange outline on the window that had focus in the frame.
class FrameTopWindowOverlay : public FrameOverlay {
public:
    explicit FrameTopWindowOverlay(QWidget* parent = nullptr);

    QRectF windowRect() const { return windowRect_; }
    // Window-list bounds; the zero rectangle when no window had focus.
    void setWindowRect(const QRectF& rect);
    GradientFrame* frameView();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutFrame();
    QRectF windowRect_;
    QPointer<GradientFrame> frameView_;
};

// Conversions between the user's screens, the frame player and the pixels
// of the recorded frame, for screen tagging. `screens` are the recorded
// screens (global space of screen frames), `currentScreen` the selected one
// (−1 for all), `boundingRect` their bounding box.
struct RecordedScreens {
    std::vector<QRectF> screens;
    int currentScreen = -1;
    QRectF boundingRect;

    bool hasCurrent() const { return currentScreen >= 0 && currentScreen < static_cast<int>(screens.size()); }
    // The union of the screens, its minimum x and y never above 0.
    static QRectF screensBoundingRect(const std::vector<QRectF>& screens);

    // Where the selected recorded screen is drawn on the user's display, in
    // the global space of screen frames; zero without a selected screen, a
    // box or a window.
    QRectF currentScreenDisplayRect(const QWidget* framePlayer) const;
    // The selected screen's part of the frame image; none for all screens.
    std::optional<QImage> currentScreenImage(const std::optional<QImage>& frameImage) const;
    // A rectangle of the user's display (global space of screen frames) in
    // points of the selected recorded screen.
    QRectF recordedScreenRect(const QRectF& screenRect, const QWidget* framePlayer) const;
};

// Where window bounds lie in a recorded frame image of `imageSize` pixels
// (rows from the top) that shows the bounding box of `screens`, the first of
// them the main screen. Without screens the bounds are taken as pixels.
QRectF frameImageRect(const QRectF& windowBounds, const std::vector<QRectF>& screens,
                      const QSizeF& imageSize);

}  // namespace tavrinox

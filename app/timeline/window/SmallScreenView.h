#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace tavrinox {

class SmallScreenView;

class SmallScreenViewDelegate {
public:
    virtual ~SmallScreenViewDelegate() = default;
    // A mouse-down on the map, at a point of the map's own coordinates.
    virtual void toggleScreen(QPointF at, SmallScreenView* in) = 0;
};

// The screens' rectangles on a map `mapHeight` high that shows `box` (all in
// the global space of screen frames, y up); the result in the map's widget
// coordinates (y down).
std::vector<QRectF> smallScreenFrames(const std::vector<QRectF>& screens, const QRectF& box,
                                      double mapHeight);

// The point of the screen-frame space (y up) under a point of such a map.
QPointF screenPointOnMap(QPointF mapPoint, const QRectF& box, double mapHeight);

// The small map of the recorded screens under the timeline's frame: the
// shown frame behind one outline and number per screen, the selected one
// marked. Main thread only.
class SmallScreenView : public QWidget {
public:
    explicit SmallScreenView(QWidget* parent = nullptr);

    SmallScreenViewDelegate* delegate = nullptr;
    // The picture the player shows; drawn behind the outlines.
    std::function<std::optional<QImage>()> frameSource;

    // Rectangles in the map's own coordinates and the selected index (−1
    // for all).
    void update(std::vector<QRectF> frames, int selected);
    using QWidget::update;
    const std::vector<QRectF>& frames() const { return frames_; }
    int selected() const { return selected_; }

    // The outline colour and the numbers' green.
    static const QColor frameGreen;
    static const QColor labelGreen;
    // One number per screen and "0" for all of them; a selected index out
    // of range counts as all screens for the thick frame and selects no number.
    struct Label {
        QString text;
        QRectF frame;
        bool selected = false;
    };
    std::vector<Label> labels() const;
    // The thick frame: around the selected screen, grown 3 points, or
    // around the whole map.
    QRectF selectionFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::vector<QRectF> frames_;
    int selected_ = -1;
};

}  // namespace tavrinox

#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "timeline/slider/MnemixScaleView.h"
#include "ui/LayerViews.h"
#include "ui/StretchableImage.h"

namespace tavrinox {

class MnemixKnobView;
class MnemixSliderView;

// The constant of the one layout rule that places the knob: the middle of
// the knob's position view stands at the scale's right end plus the
// constant. Changing it moves the knob at once.
class KnobConstraint {
public:
    double constant() const { return constant_; }
    void setConstant(double constant);
    std::function<void()> onChange;

private:
    double constant_ = 0;
};

class MnemixKnobDelegate {
public:
    virtual ~MnemixKnobDelegate() = default;
    virtual void knobViewDidMoveTo(MnemixKnobView* knob, double position) = 0;
};

// What the slider asks of the timeline.
class MnemixSliderDelegate {
public:
    virtual ~MnemixSliderDelegate() = default;
    // The knob was dragged, or the scale clicked away from marks.
    virtual void sliderViewDidChangeProgress(MnemixSliderView* slider, double progress) = 0;
    // The pointer rests on a mark: its index and centre.
    virtual void sliderViewShowPreviewOfMarkAt(MnemixSliderView* slider, int index, double position) = 0;
    // The pointer left the marks.
    virtual void sliderViewHidePreview(MnemixSliderView* slider) = 0;
    virtual void sliderViewOpenMarkAt(MnemixSliderView* slider, int index) = 0;
};

// The knob: a capsule with the shown frame's date, dragged along the scale.
// Its place stands for a position from 0 (the scale's left end) to 1 (the
// right end).
class MnemixKnobView : public LayerBackedView {
public:
    explicit MnemixKnobView(QWidget* parent = nullptr);

    // Where the current drag began, in the knob's parent; none when idle.
    std::optional<QPointF> startPoint;
    // The constraint's constant when the drag began.
    double startPosition = 0;
    MnemixKnobDelegate* delegate = nullptr;  // not owned
    KnobConstraint* knobPosition = nullptr;  // set by the slider
    double sliderLength = 100;
    double position = 1.0;

    QLabel* label() const { return label_; }
    bool isDragging() const { return startPoint.has_value(); }

    // A drag, also when passed on from the knob's position view.
    void mouseDown(QMouseEvent* event);
    void mouseDragged(QMouseEvent* event);
    void mouseUp(QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointF inSuperview(QMouseEvent* event) const;
    QLabel* label_;
};

// The vertical marker under the knob, over the scale; the constraint moves
// it, and the knob follows. Drags that start on it drag the knob.
class KnobPositionView : public QWidget {
public:
    explicit KnobPositionView(QWidget* parent = nullptr);

    QPointer<MnemixKnobView> knob;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void forward(QMouseEvent* event, void (MnemixKnobView::*handler)(QMouseEvent*));
    StretchableImage indicator_;
};

// The bar at the bottom of the timeline for scrubbing through the recorded
// frames: the time scale with its marks and the knob on it. A drag of the
// knob or a click on the scale asks the timeline to show the frame there;
// the timeline puts the knob at the shown frame's place, which never comes
// back as a request. Main thread only.
class MnemixSliderView : public QWidget, public MnemixKnobDelegate, public MnemixScaleViewDelegate {
public:
    explicit MnemixSliderView(QWidget* parent = nullptr);

    MnemixKnobView* knobView() const { return knobView_; }
    KnobPositionView* knobPositionView() const { return knobPositionView_; }
    MnemixScaleView* scale() const { return scale_; }
    MnemixSliderDelegate* delegate = nullptr;  // not owned

    // The knob's position 0 ... 1. Setting it places the knob and tells no
    // one; while the knob is dragged it is ignored.
    double knobPosition() const;
    void setKnobPosition(double position);
    // The date on the knob; the knob widens to hold it.
    void setKnobText(const QString& text);

    // The outline that casts the slider's shadow.
    QPainterPath shadowPath() const;

    void knobViewDidMoveTo(MnemixKnobView* knob, double position) override;
    void scaleViewDidClickAt(MnemixScaleView* scale, double position) override;
    void scaleViewDidHoverMarkAt(MnemixScaleView* scale, int index, double position) override;
    void scaleViewDidEndHover(MnemixScaleView* scale) override;
    void scaleViewDidClickMarkAt(MnemixScaleView* scale, int index) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layout();
    void placeKnob();
    int knobWidth() const;
    void moveKnob(double position);

    MnemixScaleView* scale_;
    KnobPositionView* knobPositionView_;
    MnemixKnobView* knobView_;
    KnobConstraint constraint_;
    QPainterPath shadowPath_;
};

}  // namespace tavrinox

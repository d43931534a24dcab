#pragma once

#include <QLabel>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>
#include <optional>
#include <vector>

namespace tavrinox {

class CleanClickableButton;
class HandPointedButton;
class LayerBackedView;
class TourContactPoint;
class StepTourViewController;

class TourStepViewControllerDelegate {
public:
    virtual ~TourStepViewControllerDelegate() = default;
    virtual void stepControllerDidSkip(StepTourViewController& controller) = 0;
    virtual void stepControllerDidTapNext(StepTourViewController& controller) = 0;
    virtual void stepControllerDidRequestRestart(StepTourViewController& controller) = 0;
};

// The margins round the panel and the marker's place for one pointer side.
struct StepTourAnchorLayout {
    double left = 0, right = 0, top = 0, bottom = 0;
    // None: that marker constraint is off (or, for `none`, left as it was).
    std::optional<double> pointTop, pointRight, pointBottom;
};

// The tour's dark callout: a rounded panel with a pointer on one side, the
// step counter, a title, a text, the action and skip buttons, and the
// contact point at the pointer's tip. Built in code; the parts carry their
// outlet names as object names.
class StepTourViewController : public QWidget {
public:
    enum class Anchor { none, topCenter, bottomRight, bottomCenter, topLeft, leftTop };

    static constexpr int defaultWidth = 400;
    static constexpr double pointSide = 48;
    static constexpr double fadeInDuration = 0.5;

    explicit StepTourViewController(QWidget* parent = nullptr);

    TourStepViewControllerDelegate* delegate = nullptr;
    Anchor anchor = Anchor::none;

    // The constants of `anchor` for a view `width` wide.
    static StepTourAnchorLayout anchorLayout(Anchor anchor, double width);
    // The pointer's five points on a panel of w by h, top-left origin.
    static std::vector<QPointF> pointerPoints(Anchor anchor, double w, double h);
    // The panel's shape: the body inset 6 with radius 8, plus the pointer.
    static QPainterPath pointerMaskPath(Anchor anchor, double w, double h);

    // Applies `anchor`: the margins, the marker and the panel's shape.
    void applyAnchor();
    // The shape of the whole callout (panel and marker) in its own space.
    QRegion shape() const;

    QLabel* stepLabel;
    QLabel* hintLabel;
    QLabel* descriptionLabel;
    HandPointedButton* actionBtn;
    CleanClickableButton* skipBtn;
    LayerBackedView* stepLabelBack;
    TourContactPoint* pointView;

    void next();
    void skip();
    // From clear to opaque over `fadeInDuration`.
    void fadeIn();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    LayerBackedView* actionBtnBack;
    QWidget* contentHolder_;
    QWidget* bottomView_;
    StepTourAnchorLayout layout_;
    // Kept across applies for `none`, which leaves the marker where it was.
    std::optional<double> pointTop_, pointRight_, pointBottom_;
};

}  // namespace tavrinox

#pragma once

#include <QCursor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

#include "tags/selection/SelectionBoxes.h"

namespace tavrinox {

class LayerBackedView;
class SelectionOverlay;
class TaggingSelectionView;

// How the selection view moves the tagging flow on. Rectangles are in the
// view's points, origin at its lower-left corner, y up: over the main
// screen these are the global screen-frame points.
class SelectionViewDelegate {
public:
    virtual ~SelectionViewDelegate() = default;
    // A press landed inside the allowed area.
    virtual void selectionViewDidStartSelecting() = 0;
    // A click chose a box, or a drag ended.
    virtual void selectionView(const QRectF& didSelect) = 0;
    // Return: the whole allowed area.
    virtual void selectionViewDidSelectFullScreen() = 0;
    // Escape, or the app stopped being the active one.
    virtual void selectionViewDidCancel() = 0;
};

// The selection surface of tagging: the screen as it was before the overlay
// covered it, the box under the pointer lit up, a dragged rectangle snapped
// outward to the boxes it touches (not with Alt alone held), a click on a
// box, Return for the whole allowed area and Escape to cancel. The boxes
// come from a detection over that screen image, off the main thread; until
// they arrive hover finds nothing and drags do not snap. Main thread.
class TaggingSelectionView : public QWidget {
public:
    // `screen`: what lies under the view, at its size or a multiple of it;
    // null when it could not be grabbed (the view then has no boxes).
    explicit TaggingSelectionView(const QImage& screen = {}, QWidget* parent = nullptr);
    ~TaggingSelectionView() override;

    // Not owned; none: the view keeps selecting but reports nothing.
    void setDelegate(SelectionViewDelegate* delegate) { delegate_ = delegate; }

    // The allowed area in global screen-frame points (y up); none: the
    // whole view.
    void setScreenAllowedRect(std::optional<QRectF> rect);

    // A rectangle of the view's y-up points in the widget's own coordinates
    // (y down), e.g. to anchor a popup at the selection.
    QRectF widgetRect(const QRectF& viewRect) const;

    // Lets the tagging cursor show over the allowed area.
    void enableCursor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Its window tells the delegate when the app goes inactive.
    friend class SelectionOverlay;

    // The allowed area in the view's points; the whole view without one.
    QRectF allowedArea() const;
    void updateAllowedRect();
    void showHint();
    void updateCursor();
    void highlight(std::optional<QRectF> rect);
    QPointF viewPoint(const QPointF& widgetPoint, bool whole) const;
    void detectContent();

    SelectionViewDelegate* delegate_ = nullptr;
    QImage screen_;
    bool canShowCursor_ = false;
    std::optional<QRectF> screenAllowedRect_;
    // In the view's points; none: the whole view.
    std::optional<QRectF> allowedRect_;
    std::optional<QPointF> dragStartPoint_;
    std::optional<QRectF> selectedRect_;
    SelectionBoxes boxes_;
    bool simpleSelection_ = false;
    std::optional<QRectF> highlighted_;
    LayerBackedView* hintView_ = nullptr;
    QCursor cursor_;
};

// The corner width (or height) of the highlight's inner edge for a side of
// that length once inset by the 2-point rim: 3, 2, 1, or square below 2.
double highlightCornerSize(double insetLength);

// The controller of the overlay's content: holds the view and passes it the
// allowed area.
class TaggingSelectionController : public QObject {
public:
    explicit TaggingSelectionController(TaggingSelectionView* view, QObject* parent = nullptr);

    TaggingSelectionView* view() const { return view_; }
    void setScreenAllowedRect(std::optional<QRectF> rect);
    // The view has been shown: the tagging cursor follows a moment later.
    void viewDidAppear();

private:
    QPointer<TaggingSelectionView> view_;
};

}  // namespace tavrinox

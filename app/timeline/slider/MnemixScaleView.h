#pragma once

#include <QPainterPath>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/SliderMark.h"
#include "ui/StretchableImage.h"

namespace tavrinox {

class MnemixScaleView;

// What the scale tells the slider.
class MnemixScaleViewDelegate {
public:
    virtual ~MnemixScaleViewDelegate() = default;
    // A click away from any mark, at this fraction of the scale's width.
    virtual void scaleViewDidClickAt(MnemixScaleView* scale, double position) = 0;
    // The pointer came to rest on another mark: its index and centre.
    virtual void scaleViewDidHoverMarkAt(MnemixScaleView* scale, int index, double position) = 0;
    // The pointer left the marks after resting on one.
    virtual void scaleViewDidEndHover(MnemixScaleView* scale) = 0;
    // A click while a mark is under the pointer.
    virtual void scaleViewDidClickMarkAt(MnemixScaleView* scale, int index) = 0;
};

// Consecutive indexes lower ... upper, both included.
struct IndexRange {
    int lower = 0;
    int upper = 0;
    bool contains(int i) const { return lower <= i && i <= upper; }
    bool operator==(const IndexRange&) const = default;
};

// A mark with the group of marks that holds it.
struct GroupedMark {
    int index = 0;
    IndexRange range;
    bool operator==(const GroupedMark&) const = default;
};

// The drawing of one mark: a bar along the bottom for its span and its
// icon at the top. Geometry is in points with y up from the bottom edge of
// the marks, as the marks were designed.
class MarkLayer {
public:
    struct Part {
        QRectF frame;  // in the mark's own coordinates
        double opacity = 1;
        bool hidden = false;
        std::string contents;  // the icon's image name
    };
    // Hides everything but a shape; `offset` moves the shape sideways.
    struct Mask {
        std::optional<QPainterPath> path;
        double offset = 0;
    };

    MarkLayer(const SliderMark& mark, std::optional<SliderMark> previousMark, int index);

    std::optional<SliderMark> mark;
    std::optional<SliderMark> previousMark;
    int index = 0;
    QRectF frame;  // in the marks' coordinates
    double opacity = 1;
    Part segment;
    Part icon;
    std::optional<Mask> mask;
    std::optional<Mask> restoreMask;

    // Over the range lower ... upper of the slider, `width` by `height`.
    void configure(double lower, double upper, double width, double height);
    void layout(double lower, double upper, double width);

private:
    double position(double fraction, double lower, double upper, double width) const;
    QRectF frameFor(double lower, double upper, double width, double height) const;
};

// All marks of the scale and their groups: the marks whose icons would
// crowd each other, of which only one icon shows while the pointer rests
// on the group.
class MarksLayer {
public:
    explicit MarksLayer(std::vector<SliderMark> marks);

    std::vector<SliderMark> marks;
    // Consecutive groups covering every index once, ascending.
    std::vector<IndexRange> marksRanges;
    // One per mark, in the order of `marks`.
    std::vector<MarkLayer> sublayers;
    QRectF frame;

    void layout(double width, double height);
    // The icon frame of a mark in these coordinates.
    QRectF iconFrame(int index) const;
    // The mark whose icon is nearest the point (y up) in the group the
    // point falls in; only the icon row can be hit.
    std::optional<GroupedMark> hitTest(QPointF point) const;
    void highlight(int index, IndexRange group, std::optional<int> previous);
    void unhighlight(int index, IndexRange group);
};

// The strip of the slider along which the knob moves, with the marked
// moments over it. Resting on a mark asks for its preview, clicking it
// opens it; a click elsewhere moves the timeline there. One mark may be
// pinned, to stay highlighted while its details show. The marks are drawn
// over the scale's ends, so the view reaches `overhang` points past its
// scale on either side; setScaleGeometry places the scale itself.
class MnemixScaleView : public QWidget {
public:
    static constexpr int overhang = 11;

    explicit MnemixScaleView(QWidget* parent = nullptr);

    MnemixScaleViewDelegate* delegate = nullptr;  // not owned

    // The scale's own frame in the parent (the view reaches past it).
    void setScaleGeometry(const QRect& scale);
    QRect scaleGeometry() const;
    // The scale's bounds in this view's coordinates.
    QRect bounds() const;

    const std::vector<SliderMark>& marks() const { return marks_; }
    // Drops the pin, ends any hover, keeps the marks sorted by centre and
    // rebuilds their drawing.
    void setMarks(std::vector<SliderMark> marks);
    double marksTopPadding() const { return marksTopPadding_; }
    // Room left above the marks; rebuilds their drawing.
    void setMarksTopPadding(double padding);
    const std::optional<GroupedMark>& pinnedMark() const { return pinnedMark_; }
    const std::optional<GroupedMark>& hoverMark() const { return hoverMark_; }
    // Built at the next display after a change of size, marks or padding.
    const MarksLayer* marksLayer() const { return marksLayer_.get(); }

    void pinMark(int at);
    void unpinMark();

    // The background: any stretchable image with an 8-point bottom cap.
    static StretchableImage backgroundImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setNeedsDisplay();
    void rebuildMarksLayer();
    void setHoverMark(std::optional<GroupedMark> hover);
    void updateHighlight(const std::optional<GroupedMark>& previous, bool forced);
    void pointerMoved(QPointF widgetPoint);
    // The point in the marks' coordinates (y up); none outside the scale.
    std::optional<QPointF> marksPoint(QPointF widgetPoint) const;

    std::vector<SliderMark> marks_;
    double marksTopPadding_ = 0;
    std::optional<GroupedMark> pinnedMark_;
    std::optional<GroupedMark> hoverMark_;
    std::unique_ptr<MarksLayer> marksLayer_;
    bool needsRebuild_ = true;
    StretchableImage background_;
};

}  // namespace tavrinox

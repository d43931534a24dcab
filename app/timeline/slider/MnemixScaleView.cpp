#include "timeline/slider/MnemixScaleView.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/MarkImages.h"

namespace tavrinox {

namespace {

constexpr double kIconWidth = 22;
constexpr double kIconHeight = 24;
constexpr double kSegmentHeight = 4;
constexpr double kSegmentOpacity = 0.65;
constexpr double kHighlightedSegmentOpacity = 0.95;
constexpr double kOutsideOpacity = 0.15;

// Pixel positions round halves away from zero.
double rounded(double v) {
    return std::round(v);
}

// A 5-point white rounded bar with caps of 2, shared by all marks.
const StretchableImage& segmentImage() {
    static const StretchableImage image = [] {
        QImage bar(5, 5, QImage::Format_ARGB32_Premultiplied);
        bar.fill(Qt::transparent);
        QPainter p(&bar);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(0, 0, 5, 5), 2, 2);
        p.end();
        return StretchableImage{bar, QMarginsF(2, 2, 2, 2), StretchableImage::ResizingMode::stretch};
    }();
    return image;
}

// A rectangle with y up from the bottom of a view `height` high, in the
// view's y-down coordinates.
QRectF down(const QRectF& up, double height) {
    return {up.x(), height - up.y() - up.height(), up.width(), up.height()};
}

QPainterPath down(const QPainterPath& up, double height) {
    return QTransform(1, 0, 0, -1, 0, height).map(up);
}

}  // namespace

// ---- One mark -------------------------------------------------------------

MarkLayer::MarkLayer(const SliderMark& mark, std::optional<SliderMark> previousMark, int index)
    : mark(mark), previousMark(previousMark), index(index) {}

double MarkLayer::position(double fraction, double lower, double upper, double width) const {
    const double span = upper - lower;
    return span == 1 ? width * fraction : width * (fraction - lower) / span;
}

QRectF MarkLayer::frameFor(double lower, double upper, double width, double height) const {
    const double x0 = rounded(position(mark->start, lower, upper, width));
    const double x1 = rounded(position(mark->end, lower, upper, width));
    const double xc = rounded(position(mark->centre(), lower, upper, width));
    // Never narrower than an icon; a narrow mark is centred on its centre.
    if (x1 - x0 < kIconWidth) return {xc - kIconWidth / 2, 0, kIconWidth, height};
    return {x0, 0, x1 - x0, height};
}

void MarkLayer::configure(double lower, double upper, double width, double height) {
    frame = frameFor(lower, upper, width, height);
    if (previousMark) {
        auto iconAt = [&](const SliderMark& m) {
            return QRectF(rounded(position(m.centre(), lower, upper, width)) - kIconWidth / 2,
                          height - kIconHeight, kIconWidth, kIconHeight);
        };
        // Overlapping icons: this, the later one, is cut around the other.
        if (iconAt(*previousMark).intersects(iconAt(*mark))) mask = Mask{};
    }
    segment.opacity = kSegmentOpacity;
    icon.contents = SliderMark::imageName(mark->style);
    layout(lower, upper, width);
}

void MarkLayer::layout(double lower, double upper, double width) {
    const double height = frame.height();
    frame = frameFor(lower, upper, width, height);
    const double x0 = rounded(position(mark->start, lower, upper, width));
    const double x1 = rounded(position(mark->end, lower, upper, width));
    const double xc = rounded(position(mark->centre(), lower, upper, width));
    // A mark running outside the shown range is faint.
    opacity = x0 >= 0 && x1 <= width ? 1.0 : kOutsideOpacity;
    const double s = x0 - frame.x(), e = x1 - frame.x(), c = xc - frame.x();
    segment.frame = e - s > kSegmentHeight
                        ? QRectF(s, 0, e - s, kSegmentHeight)
                        : QRectF(c - kSegmentHeight / 2, 0, kSegmentHeight, kSegmentHeight);
    icon.frame = QRectF(c - kIconWidth / 2, height - kIconHeight, kIconWidth, kIconHeight);
    if (mask && previousMark) {
        if (!mask->path) {
            const double span = upper - lower;
            const double k = span == 1 ? width : rounded(width / span);
            const QRectF square(c - 11, height - 22, 22, 22);
            QPainterPath path;
            path.setFillRule(Qt::OddEvenFill);
            path.addEllipse(square.adjusted(-3, -3, 3, 3));
            path.addRect(square.adjusted(-2 * k, -100, 2 * k, 100));
            mask->path = path;
        }
        // The hole goes where the earlier icon sits.
        mask->offset = rounded(position(previousMark->centre(), lower, upper, width)) - xc;
    }
}

// ---- All marks ------------------------------------------------------------

MarksLayer::MarksLayer(std::vector<SliderMark> marks) : marks(std::move(marks)) {}

void MarksLayer::layout(double width, double height) {
    frame = QRectF(0, 0, width, height);
    sublayers.clear();
    marksRanges.clear();
    if (marks.empty()) return;
    int groupStart = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const int index = static_cast<int>(i);
        MarkLayer layer(marks[i], i > 0 ? std::optional(marks[i - 1]) : std::nullopt, index);
        layer.configure(0, 1, width, height);
        sublayers.push_back(std::move(layer));
        if (i == 0) continue;
        // Icons that do not touch start a new group.
        if (iconFrame(index - 1).right() < iconFrame(index).left()) {
            marksRanges.push_back({groupStart, index - 1});
            groupStart = index;
        }
    }
    marksRanges.push_back({groupStart, static_cast<int>(marks.size()) - 1});
}

QRectF MarksLayer::iconFrame(int index) const {
    const MarkLayer& layer = sublayers.at(static_cast<std::size_t>(index));
    return layer.icon.frame.translated(layer.frame.x(), layer.frame.y());
}

std::optional<GroupedMark> MarksLayer::hitTest(QPointF point) const {
    for (const IndexRange& group : marksRanges) {
        const QRectF a = iconFrame(group.lower);
        const QRectF b = iconFrame(group.upper);
        // Groups run left to right: a point before this one hits none.
        if (point.y() > a.bottom() || point.y() < a.top() || point.x() < a.left()) return std::nullopt;
        if (point.x() > b.right()) continue;
        int best = group.lower;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (int i = group.lower; i <= group.upper; ++i) {
            const double d = std::abs(iconFrame(i).center().x() - point.x());
            if (d < bestDistance) best = i, bestDistance = d;
        }
        return GroupedMark{best, group};
    }
    return std::nullopt;
}

void MarksLayer::highlight(int index, IndexRange group, std::optional<int> previous) {
    for (int i = group.lower; i <= group.upper; ++i) {
        if (i < 0 || i >= static_cast<int>(sublayers.size())) break;
        MarkLayer& layer = sublayers[static_cast<std::size_t>(i)];
        const SliderMark::Style style = layer.mark->style;
        if (i == index) {
            layer.icon.hidden = false;
            if (layer.mask) {
                layer.restoreMask = layer.mask;
                layer.mask.reset();
            }
            layer.segment.opacity = kHighlightedSegmentOpacity;
            layer.icon.contents = SliderMark::filledImageName(style);
        } else {
            if (previous && i == *previous) {
                if (layer.restoreMask) layer.mask = std::exchange(layer.restoreMask, std::nullopt);
                layer.segment.opacity = kSegmentOpacity;
                layer.icon.contents = SliderMark::imageName(style);
            }
            layer.icon.hidden = true;
        }
    }
}

void MarksLayer::unhighlight(int index, IndexRange group) {
    for (int i = group.lower; i <= group.upper; ++i) {
        if (i < 0 || i >= static_cast<int>(sublayers.size())) break;
        MarkLayer& layer = sublayers[static_cast<std::size_t>(i)];
        layer.icon.hidden = false;
        if (i == index) {
            if (layer.restoreMask) layer.mask = std::exchange(layer.restoreMask, std::nullopt);
            layer.segment.opacity = kSegmentOpacity;
            layer.icon.contents = SliderMark::imageName(layer.mark->style);
        }
    }
}

// ---- The scale ------------------------------------------------------------

StretchableImage MnemixScaleView::backgroundImage() {
    static const QImage image = [] {
        // A faint track with a brighter 8-point band along the bottom.
        QImage track(8, 24, QImage::Format_ARGB32_Premultiplied);
        track.fill(QColor(255, 255, 255, 18));
        QPainter p(&track);
        p.fillRect(QRect(0, 16, 8, 8), QColor(255, 255, 255, 40));
        p.fillRect(QRect(0, 16, 8, 1), QColor(255, 255, 255, 70));
        return track;
    }();
    return {image, QMarginsF(0, 0, 0, 8), StretchableImage::ResizingMode::stretch};
}

MnemixScaleView::MnemixScaleView(QWidget* parent) : QWidget(parent), background_(backgroundImage()) {
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    // The hover as the pointer stands now; no marks yet, so none.
    const auto here = marksPoint(mapFromGlobal(QCursor::pos()));
    hoverMark_ = here && marksLayer_ ? marksLayer_->hitTest(*here) : std::nullopt;
}

void MnemixScaleView::setScaleGeometry(const QRect& scale) {
    setGeometry(scale.adjusted(-overhang, 0, overhang, 0));
}

QRect MnemixScaleView::scaleGeometry() const {
    return geometry().adjusted(overhang, 0, -overhang, 0);
}

QRect MnemixScaleView::bounds() const {
    return rect().adjusted(overhang, 0, -overhang, 0);
}

void MnemixScaleView::setNeedsDisplay() {
    needsRebuild_ = true;
    update();
}

void MnemixScaleView::setMarks(std::vector<SliderMark> marks) {
    pinnedMark_.reset();
    updateHighlight(hoverMark_, true);
    setHoverMark(std::nullopt);
    std::stable_sort(marks.begin(), marks.end(),
                     [](const SliderMark& a, const SliderMark& b) { return a.centre() < b.centre(); });
    marks_ = std::move(marks);
    setNeedsDisplay();
}

void MnemixScaleView::setMarksTopPadding(double padding) {
    marksTopPadding_ = padding;
    setNeedsDisplay();
}

void MnemixScaleView::rebuildMarksLayer() {
    // A fresh layer in the plain look; hover and pin show again at the next
    // highlight update.
    marksLayer_ = std::make_unique<MarksLayer>(marks_);
    marksLayer_->layout(bounds().width(), height() - marksTopPadding_);
    needsRebuild_ = false;
}

void MnemixScaleView::pinMark(int at) {
    if (!marksLayer_) return;
    for (const IndexRange& group : marksLayer_->marksRanges) {
        if (group.contains(at)) {
            pinnedMark_ = GroupedMark{at, group};
            updateHighlight(hoverMark_, true);
            return;
        }
    }
}

void MnemixScaleView::unpinMark() {
    if (pinnedMark_ && marksLayer_) marksLayer_->unhighlight(pinnedMark_->index, pinnedMark_->range);
    pinnedMark_.reset();
    updateHighlight(hoverMark_, true);
}

void MnemixScaleView::updateHighlight(const std::optional<GroupedMark>& previous, bool forced) {
    MarksLayer* layer = marksLayer_.get();
    auto highlight = [layer](const GroupedMark& m, std::optional<int> prev) {
        if (layer) layer->highlight(m.index, m.range, prev);
    };
    auto unhighlight = [layer](const GroupedMark& m) {
        if (layer) layer->unhighlight(m.index, m.range);
    };
    if (!hoverMark_) {
        if (!previous && !forced) return;
        if (previous) unhighlight(*previous);
        if (pinnedMark_) highlight(*pinnedMark_, std::nullopt);
    } else {
        const GroupedMark h = *hoverMark_;
        if (previous && previous->index == h.index && !forced) return;
        if (pinnedMark_) {
            if (!pinnedMark_->range.contains(h.index))
                highlight(*pinnedMark_, std::nullopt);
            else
                unhighlight(*pinnedMark_);
        }
        if (!previous || previous->range == h.range) {
            highlight(h, previous ? std::optional(previous->index) : std::nullopt);
        } else {
            unhighlight(*previous);
            highlight(h, std::nullopt);
        }
    }
    update();
}

void MnemixScaleView::setHoverMark(std::optional<GroupedMark> hover) {
    const std::optional<GroupedMark> old = hoverMark_;
    hoverMark_ = hover;
    if (!hoverMark_) {
        if (old && delegate) delegate->scaleViewDidEndHover(this);
        updateHighlight(old, false);
        return;
    }
    if (old && *old == *hoverMark_) {
        updateHighlight(old, false);
        return;
    }
    const int index = hoverMark_->index;
    if (delegate)
        delegate->scaleViewDidHoverMarkAt(this, index, marks_.at(static_cast<std::size_t>(index)).centre());
    updateHighlight(old, false);
}

std::optional<QPointF> MnemixScaleView::marksPoint(QPointF widgetPoint) const {
    const QRect b = bounds();
    const double x = widgetPoint.x() - b.left();
    if (x < 0 || x > b.width() || widgetPoint.y() < 0 || widgetPoint.y() >= height()) return std::nullopt;
    return QPointF(x, height() - widgetPoint.y());
}

void MnemixScaleView::pointerMoved(QPointF widgetPoint) {
    const auto point = marksPoint(widgetPoint);
    setHoverMark(point && marksLayer_ ? marksLayer_->hitTest(*point) : std::nullopt);
}

void MnemixScaleView::mouseMoveEvent(QMouseEvent* event) {
    pointerMoved(event->position());
}

void MnemixScaleView::enterEvent(QEnterEvent* event) {
    // X may report arriving without a movement after it.
    pointerMoved(event->position());
}

void MnemixScaleView::leaveEvent(QEvent*) {
    setHoverMark(std::nullopt);
}

void MnemixScaleView::mousePressEvent(QMouseEvent* event) {
    const auto point = marksPoint(event->position());
    if (!point) {
        event->ignore();
        return;
    }
    event->accept();
    if (!delegate) return;
    if (hoverMark_)
        delegate->scaleViewDidClickMarkAt(this, hoverMark_->index);
    else
        delegate->scaleViewDidClickAt(this, std::clamp(point->x() / bounds().width(), 0.0, 1.0));
}

void MnemixScaleView::resizeEvent(QResizeEvent*) {
    setNeedsDisplay();
}

void MnemixScaleView::paintEvent(QPaintEvent* event) {
    if (needsRebuild_) rebuildMarksLayer();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect b = bounds();
    background_.draw(p, b);
    if (!marksLayer_) return;
    const double h = height();
    // Only the marks in the repainted part are drawn (the knob passing
    // over the scale repaints a narrow strip).
    const QRectF dirty = QRectF(event->rect()).translated(-b.left(), 0);
    p.translate(b.left(), 0);
    for (const MarkLayer& layer : marksLayer_->sublayers) {
        const QRectF frame = down(layer.frame, h);
        if (!frame.intersects(dirty)) continue;
        if (layer.mask && !layer.mask->path) continue;  // an empty mask hides everything
        p.save();
        p.setOpacity(layer.opacity);
        p.translate(frame.x(), 0);
        if (layer.mask) p.setClipPath(down(*layer.mask->path, h).translated(layer.mask->offset, 0));
        if (!layer.segment.hidden) {
            p.setOpacity(layer.opacity * layer.segment.opacity);
            segmentImage().draw(p, down(layer.segment.frame, h));
        }
        if (!layer.icon.hidden) {
            p.setOpacity(layer.opacity);
            const QImage image = namedImage(layer.icon.contents);
            const QRectF box = down(layer.icon.frame, h);
            // Aspect fit, centred.
            const QSizeF size = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
        }
        p.restore();
    }
}

}  // namespace tavrinox

#include "ui/Popover.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/Theme.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

using Edge = PopoverEdge;

// The rounded body and its arrow, in the frame's coordinates.
struct FrameShape {
    QPainterPath body;
    QPolygonF arrow;

    QRegion region() const { return QRegion(body.toFillPolygon().toPolygon()) | QRegion(arrow.toPolygon()); }
};

// `arrowAt` is where along its edge the arrow points (none: the middle).
FrameShape frameShape(const QSize& size, Edge edge, std::optional<double> arrowAt = std::nullopt) {
    const int a = NonDetachablePopover::arrowLength;
    const int half = NonDetachablePopover::arrowWidth / 2;
    QRectF body(QPointF(0, 0), QSizeF(size));
    QPolygonF arrow;
    QPointF c = body.center();
    if (arrowAt) {
        // Clear of the rounded corners.
        const double margin = NonDetachablePopover::cornerRadius + half;
        const bool horizontal = edge == Edge::top || edge == Edge::bottom;
        const double length = horizontal ? size.width() : size.height();
        const double at = length > 2 * margin ? std::clamp(*arrowAt, margin, length - margin) : length / 2;
        (horizontal ? c.rx() : c.ry()) = at;
    }
    switch (edge) {
        case Edge::top:
            body.setTop(a);
            arrow << QPointF(c.x() - half, a + 1) << QPointF(c.x(), 0) << QPointF(c.x() + half, a + 1);
            break;
        case Edge::bottom:
            body.setBottom(size.height() - a);
            arrow << QPointF(c.x() - half, body.bottom() - 1) << QPointF(c.x(), size.height())
                  << QPointF(c.x() + half, body.bottom() - 1);
            break;
        case Edge::leading:
            body.setLeft(a);
            arrow << QPointF(a + 1, c.y() - half) << QPointF(0, c.y()) << QPointF(a + 1, c.y() + half);
            break;
        case Edge::trailing:
            body.setRight(size.width() - a);
            arrow << QPointF(body.right() - 1, c.y() - half) << QPointF(size.width(), c.y())
                  << QPointF(body.right() - 1, c.y() + half);
            break;
    }
    FrameShape shape;
    shape.body.addRoundedRect(body, NonDetachablePopover::cornerRadius, NonDetachablePopover::cornerRadius);
    shape.arrow = arrow;
    return shape;
}

// The popup window: a dark shape cut out of the screen (a mask, since there
// is no compositor for translucency), telling its owner when it closes.
class PopoverFrame : public QWidget {
public:
    PopoverFrame(Edge edge, std::function<void()> onClose)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), onClose_(std::move(onClose)) {
        setAttribute(Qt::WA_DeleteOnClose);
        applyAppearance(this, Appearance::dark);
        setAutoFillBackground(false);
        new QVBoxLayout(this);
        setEdge(edge);
    }

    void setArrowAt(std::optional<double> at) {
        arrowAt_ = at;
        setMask(frameShape(size(), edge_, arrowAt_).region());
        update();
    }
    void setEdge(Edge edge) {
        edge_ = edge;
        const int a = NonDetachablePopover::arrowLength, m = 6;
        layout()->setContentsMargins(m + (edge == Edge::leading ? a : 0), m + (edge == Edge::top ? a : 0),
                                     m + (edge == Edge::trailing ? a : 0),
                                     m + (edge == Edge::bottom ? a : 0));
    }
    // Closing no longer tells the owner (which is going).
    void forget() { onClose_ = {}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = popoverBackground();
        fill.setAlpha(255);
        const FrameShape shape = frameShape(size(), edge_, arrowAt_);
        QPainterPath whole = shape.body;
        whole.addPolygon(shape.arrow);
        whole.setFillRule(Qt::WindingFill);
        painter.fillPath(whole, fill);
        // A faint edge keeps the popover apart from a dark window below.
        painter.setPen(QPen(QColor(255, 255, 255, 48), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape.body.translated(0.5, 0.5));
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        setMask(frameShape(size(), edge_, arrowAt_).region());
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (auto close = std::exchange(onClose_, {})) close();
    }

private:
    Edge edge_ = Edge::top;
    std::optional<double> arrowAt_;
    std::function<void()> onClose_;
};

}  // namespace

bool isVisibleOnScreen(const QWidget* content) {
    return content && content->window() && content->window()->isVisible();
}

NonDetachablePopover::NonDetachablePopover(QWidget* anchorView, Content content,
                                           std::optional<PopoverEdge> arrowEdge,
                                           std::optional<QRect> attachmentAnchor)
    : QObject(anchorView),
      anchorView_(anchorView),
      content_(std::move(content)),
      arrowEdge_(arrowEdge),
      attachmentAnchor_(attachmentAnchor) {}

NonDetachablePopover::~NonDetachablePopover() {
    if (frame_) {
        auto* frame = static_cast<PopoverFrame*>(frame_.data());
        frame_ = nullptr;
        frame->forget();
        delete frame;
    }
}

QRect NonDetachablePopover::anchorRect() const {
    if (!anchorView_) return {};
    const QRect local = attachmentAnchor_.value_or(anchorView_->rect());
    return QRect(anchorView_->mapToGlobal(local.topLeft()), local.size());
}

void NonDetachablePopover::setPresented(bool presented) {
    if (presented == presented_) return;
    presented_ = presented;
    presented ? present() : dismiss();
    emit presentedChanged(presented_);
}

void NonDetachablePopover::present() {
    if (!anchorView_ || !anchorView_->isVisible()) {
        // Nothing to anchor to: the binding goes back at once.
        QMetaObject::invokeMethod(
            this, [this] { setPresented(false); }, Qt::QueuedConnection);
        return;
    }
    const QRect anchor = anchorRect();
    // The screen that holds the anchor, not the anchor window's first one.
    const QRect available = availableScreenArea(anchor.center())
                                .marginsRemoved({screenMargin_, screenMargin_, screenMargin_, screenMargin_});

    auto* frame = new PopoverFrame(Edge::top, [this] { frameClosed(); });
    if (QWidget* content = content_ ? content_(frame) : nullptr) frame->layout()->addWidget(content);
    frame->adjustSize();
    // The content's size decides where the popover fits.
    Edge edge = arrowEdge_.value_or(Edge::top);
    if (!arrowEdge_ && anchor.bottom() + frame->height() > available.bottom() &&
        anchor.top() - frame->height() >= available.top())
        edge = Edge::bottom;
    shownEdge_ = edge;
    frame->setEdge(edge);
    frame->adjustSize();
    const QSize size = frame->size();
    QPoint at;
    switch (edge) {
        case Edge::top:
            at = QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1);
            break;
        case Edge::bottom:
            at = QPoint(anchor.center().x() - size.width() / 2, anchor.top() - size.height());
            break;
        case Edge::leading:
            at = QPoint(anchor.right() + 1, anchor.center().y() - size.height() / 2);
            break;
        case Edge::trailing:
            at = QPoint(anchor.left() - size.width(), anchor.center().y() - size.height() / 2);
            break;
    }
    // Inside the screen, the arrow still on the anchor.
    const QRect kept = keptInside(QRect(at, size), available);
    if (kept.topLeft() != at) {
        const bool horizontal = edge == Edge::top || edge == Edge::bottom;
        frame->setArrowAt(horizontal ? anchor.center().x() - kept.left() : anchor.center().y() - kept.top());
    }
    frame->move(kept.topLeft());
    frame_ = frame;
    frame->show();
}

void NonDetachablePopover::dismiss() {
    if (!frame_) return;
    QWidget* frame = frame_;
    frame_ = nullptr;
    frame->close();
}

void NonDetachablePopover::frameClosed() {
    frame_ = nullptr;
    if (presented_) {
        presented_ = false;
        emit presentedChanged(false);
    }
}

}  // namespace tavrinox

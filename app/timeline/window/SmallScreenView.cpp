#include "timeline/window/SmallScreenView.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/Theme.h"

namespace tavrinox {

std::vector<QRectF> smallScreenFrames(const std::vector<QRectF>& screens, const QRectF& box,
                                      double mapHeight) {
    std::vector<QRectF> frames;
    if (box.height() <= 0) return frames;
    const double k = mapHeight / box.height();
    // Screen frames count y upwards from the box's bottom; the map's rows
    // count down from its top.
    for (const QRectF& r : screens)
        frames.emplace_back((r.x() - box.x()) * k, (box.y() + box.height() - (r.y() + r.height())) * k,
                            r.width() * k, r.height() * k);
    return frames;
}

QPointF screenPointOnMap(QPointF mapPoint, const QRectF& box, double mapHeight) {
    if (mapHeight <= 0) return box.topLeft();
    const double s = box.height() / mapHeight;
    return {box.x() + mapPoint.x() * s, box.y() + (mapHeight - mapPoint.y()) * s};
}

SmallScreenView::SmallScreenView(QWidget* parent) : QWidget(parent) {
    setObjectName("smallScreenView");
    setCursor(Qt::PointingHandCursor);
    hide();
}

void SmallScreenView::update(std::vector<QRectF> frames, int selected) {
    frames_ = std::move(frames);
    selected_ = selected;
    update();
}

const QColor SmallScreenView::frameGreen = QColor::fromRgbF(0.22745098f, 0.8676276f, 0.665713f, 0.75f);
const QColor SmallScreenView::labelGreen = QColor::fromRgbF(0.26215276f, 1.0f, 0.7672796f);

std::vector<SmallScreenView::Label> SmallScreenView::labels() const {
    std::vector<Label> out;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const QPointF c = frames_[i].center();
        out.push_back({QString::number(i + 1), QRectF(c.x() - 15, c.y() - 15, 30, 30), selected_ == static_cast<int>(i)});
    }
    // "0" for all screens, at the top centre, reaching 3 points above it.
    out.push_back({QStringLiteral("0"), QRectF(width() / 2.0 - 15, -3, 30, 30), selected_ == -1});
    return out;
}

QRectF SmallScreenView::selectionFrame() const {
    const bool one = selected_ >= 0 && selected_ < static_cast<int>(frames_.size());
    // Around the selected screen; around the whole map it stays inside the
    // widget, which cannot draw beyond its edges.
    return one ? frames_[static_cast<std::size_t>(selected_)].adjusted(-3, -3, 3, 3) : QRectF(rect()).adjusted(2, 2, -2, -2);
}

void SmallScreenView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(0.85);
    painter.fillRect(rect(), Qt::black);
    if (frameSource)
        if (const auto image = frameSource(); image && !image->isNull())
            painter.drawImage(QRectF(rect()), *image);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(frameGreen, 1));
    for (const QRectF& frame : frames_) painter.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(QPen(frameGreen, 4));
    painter.drawRect(selectionFrame());
    painter.setFont(systemFont(24, QFont::Bold));
    for (const Label& label : labels()) {
        QColor foreground = label.selected ? QColor(0, 0, 0) : labelGreen;
        foreground.setAlphaF(0.95f);
        painter.fillRect(label.frame, label.selected ? labelGreen : QColor(Qt::black));
        if (!label.selected) {
            painter.setPen(QPen(foreground, 1));
            painter.drawRect(label.frame.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        painter.setPen(foreground);
        painter.drawText(label.frame, Qt::AlignCenter, label.text);
    }
}

void SmallScreenView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (delegate) delegate->toggleScreen(event->position(), this);
    event->accept();
}

void SmallScreenView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click came as a press already; one
    // toggle per press.
    event->accept();
}

}  // namespace tavrinox

#include "ui/SettingsCell.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "ui/HoverTracking.h"

namespace tavrinox {

SettingsCell::SettingsCell(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(16, 0, 10, 0);
    layout_->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(22);
    icon_->setAlignment(Qt::AlignCenter);
    label_ = new QLabel(this);
    // A long label gives way to the hint.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hint_ = new QLabel(this);
    hint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hint_->hide();
    // The row takes every click and crossing itself.
    for (QLabel* part : {icon_, label_, hint_}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout_->addWidget(icon_);
    layout_->addWidget(label_, 1);
    layout_->addWidget(hint_);
}

int SettingsCell::leading() const {
    return leading_;
}

void SettingsCell::setLeading(int offset) {
    leading_ = offset;
    // Text never touches the row's edge.
    QMargins margins = layout_->contentsMargins();
    margins.setLeft(std::max(offset, 10));
    layout_->setContentsMargins(margins);
}

int SettingsCell::fittingWidth() const {
    const QMargins margins = layout_->contentsMargins();
    int width = margins.left() + margins.right();
    int parts = 0;
    for (const QLabel* part : {icon_, label_, hint_}) {
        if (part->isHidden()) continue;
        width += part == label_ ? part->fontMetrics().horizontalAdvance(part->text()) + 1
                                : std::max(part->minimumWidth(), part->sizeHint().width());
        ++parts;
    }
    return width + std::max(0, parts - 1) * layout_->spacing();
}

void SettingsCell::installTrackingArea() {
    // Only the row's visible part counts; a row in no window has no
    // pointer over it.
    setHovered(mouseIsInside(this) && visibleRegion().contains(mapFromGlobal(QCursor::pos())));
}

void SettingsCell::updateTrackingAreas() {
    installTrackingArea();
}

void SettingsCell::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    update();
}

void SettingsCell::paintEvent(QPaintEvent*) {
    if (!hovered_) return;
    QPainter p(this);
    p.fillRect(rect(), hoverColor());
}

void SettingsCell::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void SettingsCell::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

// Showing, moving and resizing are when the row's area changes under a
// resting pointer, which sends no crossing events.
void SettingsCell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchAncestors();
    installTrackingArea();
}

void SettingsCell::watchAncestors() {
    // Installing again only moves the filter to the front.
    for (QWidget* w = parentWidget(); w && !w->isWindow(); w = w->parentWidget()) w->installEventFilter(this);
}

bool SettingsCell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move && isVisible()) updateTrackingAreas();
    return QWidget::eventFilter(watched, event);
}

void SettingsCell::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    updateTrackingAreas();
}

void SettingsCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateTrackingAreas();
}

}  // namespace tavrinox

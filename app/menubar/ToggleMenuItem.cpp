#include "ToggleMenuItem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace tavrinox {

namespace {
// In line with the text of the menu's other rows, past their check column.
constexpr int baseLeading = 28;
}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QSize ToggleSwitch::sizeHint() const {
    return {30, 18};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
    p.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
    hide();
}

void BusyIndicator::startAnimation() {
    show();
    timer_->start();
}

void BusyIndicator::stopAnimation() {
    timer_->stop();
    hide();
}

bool BusyIndicator::isAnimating() const {
    return timer_->isActive();
}

QSize BusyIndicator::sizeHint() const {
    return {16, 16};
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPen pen(palette().color(QPalette::WindowText), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(ring, -step_ * 30 * 16, 270 * 16);
}

ToggleMenuItem::ToggleMenuItem(const QString& title, QWidget* parent)
    : QWidget(parent),
      layout_(new QHBoxLayout(this)),
      title_(new QLabel(title, this)),
      toggle_(new ToggleSwitch(this)),
      indicator_(new BusyIndicator(this)) {
    indicator_->setObjectName(QStringLiteral("indicator"));
    layout_->setContentsMargins(baseLeading, 3, 12, 3);
    layout_->setSpacing(8);
    layout_->addWidget(title_, 1);
    layout_->addWidget(indicator_);
    layout_->addWidget(toggle_);
}

void ToggleMenuItem::showBusy() {
    indicator_->startAnimation();
    toggle_->hide();
}

void ToggleMenuItem::showState(bool on) {
    indicator_->stopAnimation();
    toggle_->show();
    toggle_->setChecked(on);
}

void ToggleMenuItem::addExtraPadding() {
    if (extraPadding_) return;
    extraPadding_ = true;
    auto margins = layout_->contentsMargins();
    margins.setLeft(margins.left() + 12);
    layout_->setContentsMargins(margins);
}

}  // namespace tavrinox

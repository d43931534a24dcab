#include "ui/PlayOverviewButton.h"

#include <QEnterEvent>

#include "ui/HoverTracking.h"

namespace tavrinox {

PlayOverviewButton::PlayOverviewButton(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("playOverviewButton"));
    setAttribute(Qt::WA_Hover, true);
    animationTimer_.setInterval(sweepIntervalMilliseconds);
    connect(&animationTimer_, &QTimer::timeout, this, &PlayOverviewButton::sweep);
}

void PlayOverviewButton::setFocusRing(MnemixSearchRingView* ring) {
    focusRing_ = ring;
    if (!ring) return;
    if (mouseIsInside(this))
        sweep();
    else
        ring->stopAnimating();
}

void PlayOverviewButton::setVisible(bool visible) {
    QPushButton::setVisible(visible);
    if (focusRing_) focusRing_->setVisible(visible);
    animationTimer_.stop();
    if (visible) {
        sweep();
        animationTimer_.start();
    }
}

void PlayOverviewButton::sweep() {
    if (focusRing_) focusRing_->animate(false);
}

void PlayOverviewButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    sweep();
}

void PlayOverviewButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (focusRing_) focusRing_->stopAnimating();
}

}  // namespace tavrinox

#include "TaskSwitcherPanel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>

#include "ui/Buttons.h"
#include "ui/Theme.h"

namespace tavrinox {

TaskTile::TaskTile(TaskSwitcher& switcher, SwitcherTask task, QWidget* parent)
    : QWidget(parent), switcher_(switcher), task_(task) {
    setMouseTracking(true);
    setFixedSize(120, 120);
}

void TaskTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool active = switcher_.activeTask() == task_;
    QLinearGradient gradient(rect().bottomLeft(), rect().topRight());
    gradient.setColorAt(0, TaskSwitcherPanel::accentStart);
    gradient.setColorAt(1, TaskSwitcherPanel::accentEnd);
    const QRectF inner = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (active) {
        QPainterPath ring;
        ring.addRoundedRect(inner, 12, 12);
        p.setPen(QPen(QBrush(gradient), 6));
        p.drawPath(ring);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(active ? QBrush(gradient) : QBrush(QColor(200, 200, 200)));
    const QRectF disc(width() / 2.0 - 26, 20, 52, 52);
    p.drawEllipse(disc);
    p.setPen(active ? QPen(QBrush(gradient), 1) : QPen(QColor(220, 220, 220)));
    p.setFont(systemFont(13, QFont::Medium));
    const char* label = task_ == SwitcherTask::ask      ? "ASK"
                        : task_ == SwitcherTask::search ? "SEARCH"
                                                        : "VIEW";
    p.drawText(QRectF(0, 80, width(), 24), Qt::AlignCenter, label);
}

void TaskTile::enterEvent(QEnterEvent*) {
    if (switcher_.disabled()) return;
    switcher_.restartAutoDismiss();
    switcher_.selectTask(task_);
}

TaskSwitcherPanel::TaskSwitcherPanel(TaskSwitcher& switcher)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), switcher_(switcher) {
    setObjectName("taskSwitcher");
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    int i = 0;
    for (auto task : {SwitcherTask::ask, SwitcherTask::search, SwitcherTask::view}) {
        tiles_[i] = new TaskTile(switcher_, task, this);
        tiles_[i]->setObjectName(QString::fromUtf8(rawValue(task).data()));
        row->addWidget(tiles_[i++]);
    }
    auto* support = new RoundedButton(this);
    support->setObjectName("support");
    support->setText("?");
    support->setFixedSize(36, 36);
    // The keys stay with the panel.
    support->setFocusPolicy(Qt::NoFocus);
    connect(support, &QAbstractButton::clicked, this, [this] { switcher_.requestSupport(); });
    row->addWidget(support);
    adjustSize();
}

void TaskSwitcherPanel::showCentred() {
    if (!isVisible()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->geometry().center() - rect().center());
        rekeyed_ = false;
    }
    setWindowOpacity(1);
    show();
    raise();
    activateWindow();
}

void TaskSwitcherPanel::refresh() {
    for (auto* tile : tiles_) tile->update();
}

void TaskSwitcherPanel::startFade(double seconds) {
    if (!fade_) fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->stop();
    fade_->setDuration(int(seconds * 1000));
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    fade_->start();
}

void TaskSwitcherPanel::paintEvent(QPaintEvent*) {
    // The dark glass: a translucent fill, as a blur needs a compositor.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(24, 24, 28, 235));
    p.drawRoundedRect(QRectF(rect()), 9, 9);
}

bool TaskSwitcherPanel::event(QEvent* event) {
    // Tab and Shift-Tab are ours, not focus moves.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void TaskSwitcherPanel::keyPressEvent(QKeyEvent* event) {
    if (switcher_.disabled()) return QWidget::keyPressEvent(event);
    switch (switcherKeyAction(event->key(), event->modifiers(), false)) {
        case SwitcherKeyAction::confirm:
            switcher_.closeTaskSwitcher();
            return;
        case SwitcherKeyAction::cycleForward:
            switcher_.restartAutoDismiss();
            switcher_.cycleTask(false);
            return;
        case SwitcherKeyAction::cycleBackward:
            switcher_.restartAutoDismiss();
            switcher_.cycleTask(true);
            return;
        case SwitcherKeyAction::dismiss:
            switcher_.dismissTaskSwitcher();
            return;
        case SwitcherKeyAction::none:
            break;
    }
    QWidget::keyPressEvent(event);
}

void TaskSwitcherPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        !switcher_.disabled() && switcher_.activeTask() != SwitcherTask::none) {
        switcher_.closeTaskSwitcher();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TaskSwitcherPanel::enterEvent(QEnterEvent*) {
    hovered_ = true;
    switcher_.setSwitcherHovered(true);
    switcher_.restartAutoDismiss();
}

void TaskSwitcherPanel::leaveEvent(QEvent*) {
    hovered_ = false;
    switcher_.setSwitcherHovered(false);
    switcher_.restartAutoDismiss();
}

void TaskSwitcherPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isVisible() || isActiveWindow()) return;
    // The keyboard went to another window: a click or a key there. Our own
    // floating button takes no focus, so its clicks do not come here.
    if (QGuiApplication::focusWindow() == nullptr && !hovered_) {
        switcher_.dismissTaskSwitcher();
        return;
    }
    // Another window of ours took the keyboard: take it back, once per
    // show, so a window manager that refuses cannot make us loop.
    if (!rekeyed_) {
        rekeyed_ = true;
        activateWindow();
    }
}

}  // namespace tavrinox

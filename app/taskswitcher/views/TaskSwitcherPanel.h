#pragma once

#include <QWidget>
#include <array>

#include "../TaskSwitcher.h"

class QPropertyAnimation;

namespace tavrinox {

// One tile: the task's label, drawn with the accent gradient ring when it
// is the selected one.
class TaskTile : public QWidget {
public:
    TaskTile(TaskSwitcher& switcher, SwitcherTask task, QWidget* parent);
    SwitcherTask task() const { return task_; }
    QSize sizeHint() const override { return {120, 120}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;

private:
    TaskSwitcher& switcher_;
    const SwitcherTask task_;
};

// The switcher's floating panel: dark, frameless, above other windows,
// centred on the screen. It takes the keyboard while shown (X11 has no
// panel that is key without activating).
class TaskSwitcherPanel : public QWidget {
public:
    static inline const QColor accentStart = QColor::fromRgbF(0.408f, 0.537f, 1.0f);
    static inline const QColor accentEnd = QColor::fromRgbF(1.0f, 0.408f, 0.729f);

    explicit TaskSwitcherPanel(TaskSwitcher& switcher);

    void showCentred();
    // Redraws the selection.
    void refresh();
    void startFade(double seconds);
    const std::array<TaskTile*, 3>& tiles() const { return tiles_; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    TaskSwitcher& switcher_;
    std::array<TaskTile*, 3> tiles_{};
    QPropertyAnimation* fade_ = nullptr;
    bool hovered_ = false;
    bool rekeyed_ = false;
};

}  // namespace tavrinox

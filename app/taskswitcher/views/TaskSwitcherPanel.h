#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

#include "../TaskSwitcher.h"

class QPropertyAnimation;

namespace tavrinox {

class SettingsSwitch;

// The drawn symbols of the panel and its hints.
enum class SwitcherSymbol { ask, search, view, gear, support, display, mic, keyboard };
// Draws `symbol` into `box` with `brush` (the accent gradient or a grey).
void paintSwitcherSymbol(QPainter& painter, SwitcherSymbol symbol, const QRectF& box, const QBrush& brush);
// The accent gradient over `box`, from its bottom-left to its top-right corner.
QBrush accentGradient(const QRectF& box);

// One tile: the task's symbol and label, painted with the accent gradient
// inside a gradient ring when it is the selected one.
class TaskTile : public QWidget {
public:
    TaskTile(TaskSwitcher& switcher, SwitcherTask task, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;

private:
    TaskSwitcher& switcher_;
    const SwitcherTask task_;
};

// The settings and support buttons: a symbol, painted with the accent
// gradient while hovered.
class SwitcherSymbolButton : public QAbstractButton {
public:
    SwitcherSymbolButton(SwitcherSymbol symbol, QWidget* parent);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    const SwitcherSymbol symbol_;
    bool hovered_ = false;
};

// A column that tells when the pointer comes in and goes.
class HoverColumn : public QWidget {
public:
    HoverColumn(std::function<void(bool inside)> hover, QWidget* parent);

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    std::function<void(bool)> hover_;
};

// A hint card beside the panel: a symbol row with the hot key, and what it
// does. It never takes the keyboard from the panel; the pointer resting on
// it holds the switcher open.
class SwitcherHintCard : public QWidget {
public:
    static constexpr int cardWidth = 333;
    SwitcherHintCard(TaskSwitcher& switcher, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    TaskSwitcher& switcher_;
};

// The switcher's floating panel: dark, frameless, above other windows,
// centred on the screen: the tiles, the settings and support buttons and
// the capture and record toggles. It takes the keyboard while shown (X11
// has no panel that is key without activating).
class TaskSwitcherPanel : public QWidget {
public:
    static inline const QColor accentStart = QColor::fromRgbF(0.408f, 0.537f, 1.0f);
    static inline const QColor accentEnd = QColor::fromRgbF(1.0f, 0.408f, 0.729f);

    explicit TaskSwitcherPanel(TaskSwitcher& switcher);
    ~TaskSwitcherPanel() override;

    void showCentred();
    // Redraws the selection and puts the hints where they belong.
    void refresh();
    void startFade(double seconds);
    // See TaskSwitcher::keepHintsClear.
    void keepHintsClear(std::optional<QRect> callout, bool taskHint);
    // Whether a screen point lies on the panel or one of its hints.
    bool holds(const QPoint& global) const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeToggleRow(SwitcherSymbol symbol, SettingsSwitch*& toggle);
    void placeHints();
    void closeHints();
    static void closeHint(QPointer<QWidget>& hint);
    // Below `anchor`, or above the panel where that would cover the callout.
    void placeCard(QWidget& card, const QWidget& anchor) const;

    TaskSwitcher& switcher_;
    std::array<TaskTile*, 3> tiles_{};
    SwitcherSymbolButton* settings_ = nullptr;
    SwitcherSymbolButton* support_ = nullptr;
    HoverColumn* toggles_ = nullptr;
    SettingsSwitch* capture_ = nullptr;
    SettingsSwitch* record_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
    QPointer<QWidget> taskHint_;
    SwitcherTask taskHintFor_ = SwitcherTask::none;
    QPointer<QWidget> togglesHint_;
    bool togglesHover_ = false;
    std::optional<QRect> keepClear_;
    bool taskHintShown_ = true;
    bool rekeyed_ = false;
};

}  // namespace tavrinox

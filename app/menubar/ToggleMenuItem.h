#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QTimer;

namespace tavrinox {

// An on/off switch drawn as a capsule with a knob.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A ring that turns while a switch's action is under way.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_;
    int step_ = 0;
};

// A status-menu row with a title, a switch and a busy spinner in the
// switch's place. Built in code: the rows are small and fixed.
class ToggleMenuItem : public QWidget {
    Q_OBJECT
public:
    explicit ToggleMenuItem(const QString& title, QWidget* parent = nullptr);

    QLabel* title() const { return title_; }
    ToggleSwitch* toggle() const { return toggle_; }

    // The busy display: spinner on, switch hidden.
    void showBusy();
    // Ends the busy display with the switch in the given state.
    void showState(bool on);

    // The row's leading inset; moved right by 12 once when the menu has
    // image rows.
    bool extraPadding() const { return extraPadding_; }
    void addExtraPadding();

private:
    QHBoxLayout* layout_;
    QLabel* title_;
    ToggleSwitch* toggle_;
    BusyIndicator* indicator_;
    bool extraPadding_ = false;
};

}  // namespace tavrinox

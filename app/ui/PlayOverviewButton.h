#pragma once

#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "ui/GradientViews.h"

namespace tavrinox {

// The floating button's play-overview button. Its ring sweeps once when the
// button appears and then every 3 s while it stays visible, and once when
// the pointer enters it; leaving stops the sweep.
class PlayOverviewButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int sweepIntervalMilliseconds = 3000;

    explicit PlayOverviewButton(QWidget* parent = nullptr);

    // The ring around the button (a sibling, not owned); it shows and hides
    // with the button. Setting it starts tracking the pointer: a pointer
    // already inside sweeps at once.
    void setFocusRing(MnemixSearchRingView* ring);
    // Runs only while the button is visible.
    const QTimer& animationTimer() const { return animationTimer_; }

    void setVisible(bool visible) override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void sweep();

    QPointer<MnemixSearchRingView> focusRing_;
    QTimer animationTimer_;
};

}  // namespace tavrinox

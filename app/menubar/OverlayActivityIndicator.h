#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace tavrinox {

// The ring spinner of the floating button: a stroke that grows around the
// ring in 0.75 s and shrinks away in the next 0.75 s while the ring turns,
// over a faint full ring. Hidden while it does not run. Main thread.
class OverlayActivityIndicator : public QWidget {
public:
    static constexpr double cycleSeconds = 1.5;
    static constexpr int lineWidth = 4;

    explicit OverlayActivityIndicator(QWidget* parent = nullptr);

    // Starts the spinner unless it runs.
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_.isActive(); }
    // The ring colours for the current appearance (dark or light palette).
    void updateColors();
    QColor ringColor() const { return ring_; }

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    QColor ring_;
    QColor underRing_;
};

}  // namespace tavrinox

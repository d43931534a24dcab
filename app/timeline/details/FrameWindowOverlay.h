#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/Debouncer.h"
#include "history/ActiveWindow.h"
#include "timeline/details/WindowMenuController.h"
#include "ui/FrameOverlay.h"

namespace tavrinox {

class FrameWindowOverlay;
class GradientFrame;

class FrameWindowOverlayDelegate {
public:
    virtual ~FrameWindowOverlayDelegate() = default;
    virtual void frameWindowOverlayDidChangeActive(FrameWindowOverlay* overlay, bool active) = 0;
};

// The dark left-half backdrop behind window details embedded in an outline.
class BackGradient : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The outline laid over the hovered window; a picked window's details show
// inside it when it is large enough, else in a popup at its left edge.
class WindowFrameController : public QWidget {
public:
    static constexpr QSizeF embedMinimum{600, 400};

    // `windowMenu` defaults to the shared panel; it is lent, never owned.
    explicit WindowFrameController(QWidget* parent = nullptr, WindowMenuController* windowMenu = nullptr);
    ~WindowFrameController() override;

    void show(const mnemix::ActiveWindow& window);
    using QWidget::show;
    // Takes the details out of the outline and closes their popup.
    void hideWindowMenu();

    GradientFrame* gradientFrame = nullptr;
    BackGradient* backGradient = nullptr;
    bool embedded() const;
    // The popup holding the details of a small outline, while shown.
    QWidget* popover() const { return popover_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void releaseMenu();
    QPointer<WindowMenuController> windowMenu_;
    QPointer<QWidget> popover_;
};

// Window outline mode over the frame: the window under the pointer is
// outlined, a click picks it and shows its details; elsewhere the whole
// frame is outlined. Main thread only.
class FrameWindowOverlay : public FrameOverlay {
public:
    static constexpr double activationDelay = 0.05;

    FrameWindowOverlay(QWidget* parent = nullptr, WindowMenuController* windowMenu = nullptr,
                       mnemix::MainTimerFactory timers = {});

    FrameWindowOverlayDelegate* delegate = nullptr;
    // Hears "Hovered app: <name>" after the outline moved.
    std::function<void(const QString&)> hoveredAppChanged;

    // Front first; afterwards updateScaledBounds and updateHoverState.
    void setFrameWindows(std::vector<mnemix::ActiveWindow> windows);
    const std::vector<mnemix::ActiveWindow>& frameWindows() const { return frameWindows_; }
    const std::vector<QRectF>& scaledBounds() const { return scaledBounds_; }
    std::optional<std::size_t> windowIdx() const { return windowIdx_; }

    bool isActive = false;
    bool isEnabled = true;
    bool canShow = false;

    void updateScaledBounds();
    void updateHoveredWindow();
    void updateWindowFrame();
    void updateHoverState();
    // updateHoverState once the pointer has rested for the activation delay.
    void scheduleHoverUpdate() { debouncedUpdater_.call(); }
    void updateWindowMenu();
    void isActiveDidChange();

    QWidget* windowFrame() const { return windowFrameController_; }
    WindowFrameController* windowFrameController() const { return windowFrameController_; }
    GradientFrame* fullFrame() const { return fullFrame_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<QPointF> pointer() const;

    std::vector<mnemix::ActiveWindow> frameWindows_;
    std::vector<QRectF> scaledBounds_;
    std::optional<std::size_t> windowIdx_;
    WindowFrameController* windowFrameController_ = nullptr;
    GradientFrame* fullFrame_ = nullptr;
    mnemix::Debouncer debouncedUpdater_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox

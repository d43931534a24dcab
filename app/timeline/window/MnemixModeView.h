#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace tavrinox {

// The timeline controller's side of the content view's layout.
class MnemixModeViewDelegate {
public:
    virtual ~MnemixModeViewDelegate() = default;
    // Where the frame player goes inside `bounds`.
    virtual QRectF playerFrame(const QRectF& bounds) = 0;
    // The player's new frame, for the views that must cover it exactly.
    virtual void layoutOverlays(const QRectF& playerFrame) = 0;
};

// The timeline's content view: keeps the frame player (and, through the
// delegate, its overlays) at the place the delegate computes. 960 × 600
// until its window sizes it. Main thread only.
class MnemixModeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 960;
    static constexpr int defaultHeight = 600;

    explicit MnemixModeView(QWidget* parent = nullptr);

    void setDelegate(MnemixModeViewDelegate* delegate) { delegate_ = delegate; }
    MnemixModeViewDelegate* delegate() const { return delegate_; }
    // The frame player's view (not owned, a child of this view); may be
    // null, then layout places nothing.
    void setPlayer(QWidget* player);
    QWidget* player() const { return player_; }

    // Lays out at the next turn of the event loop; several requests make one
    // layout.
    void setNeedsLayout();
    // Places the player at the delegate's frame (the bounds without a
    // delegate), then tells the delegate.
    void layoutSubviews();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    MnemixModeViewDelegate* delegate_ = nullptr;
    QPointer<QWidget> player_;
    bool layoutPending_ = false;
};

}  // namespace tavrinox

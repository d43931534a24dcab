#pragma once

#include <QIcon>
#include <functional>

#include "ui/Buttons.h"

namespace tavrinox {

class MouseTrackingButton;

// Told when the pointer enters and leaves a MouseTrackingButton.
class MouseTrackingButtonDelegate {
public:
    virtual ~MouseTrackingButtonDelegate() = default;
    virtual void mouseTrackingButtonDidEnter(MouseTrackingButton* button) = 0;
    virtual void mouseTrackingButtonDidExit(MouseTrackingButton* button) = 0;
};

// An image button that shows its alternate image while the pointer is over
// it (tag 1; 0 otherwise) and tells its delegate of entry and exit. While
// the floating capture button is being dragged it ignores the pointer.
class MouseTrackingButton : public PaintedButton {
public:
    explicit MouseTrackingButton(QWidget* parent = nullptr);

    // Whether the floating button is being dragged (its controller's drag
    // anchor is set). The menu bar installs it with the floating button;
    // until then nothing is dragged.
    static void setFloatingButtonDragQuery(std::function<bool()> isDragging);
    static bool floatingButtonIsDragging();

    void setHandCursor(bool hand);
    // Not owned; the owner clears it before the delegate goes.
    MouseTrackingButtonDelegate* delegate = nullptr;

    QIcon alternateImage() const { return alternateImage_; }
    void setAlternateImage(const QIcon& image) { alternateImage_ = image; }

    // As for one loaded from an interface: tracking, entered at once when
    // the pointer is inside. Code that makes the button calls it too.
    void awakeFromNib() { installTrackingArea(); }

    void mouseEntered() override;
    void mouseExited() override;

private:
    void swapImages();

    bool handCursor_ = false;
    QIcon alternateImage_;
};

}  // namespace tavrinox

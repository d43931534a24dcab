#include "ui/MouseTrackingButton.h"

namespace tavrinox {

namespace {
std::function<bool()>& dragQuery() {
    static std::function<bool()> query;
    return query;
}
}  // namespace

MouseTrackingButton::MouseTrackingButton(QWidget* parent) : PaintedButton(parent) {}

void MouseTrackingButton::setFloatingButtonDragQuery(std::function<bool()> isDragging) {
    dragQuery() = std::move(isDragging);
}

bool MouseTrackingButton::floatingButtonIsDragging() {
    const auto& query = dragQuery();
    return query && query();
}

void MouseTrackingButton::setHandCursor(bool hand) {
    if (hand)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void MouseTrackingButton::swapImages() {
    const QIcon shown = image();
    setImage(alternateImage_);
    alternateImage_ = shown;
}

void MouseTrackingButton::mouseEntered() {
    if (floatingButtonIsDragging()) return;
    if (tag() != 1) {
        swapImages();
        setTag(1);
    }
    if (delegate) delegate->mouseTrackingButtonDidEnter(this);
}

void MouseTrackingButton::mouseExited() {
    if (floatingButtonIsDragging()) return;
    if (tag() == 1) {
        swapImages();
        setTag(0);
    }
    if (delegate) delegate->mouseTrackingButtonDidExit(this);
}

}  // namespace tavrinox

#include "tags/selection/SelectionOverlay.h"

#include <QCloseEvent>
#include <QPointer>
#include <QWindow>

#include "tags/support/ScreenOverlay.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

QPointer<SelectionOverlay> liveSelectionOverlay;

}  // namespace

SelectionOverlay* SelectionOverlay::current() {
    return liveSelectionOverlay;
}

SelectionOverlay* SelectionOverlay::show(QWidget* parent, std::optional<QRectF> screenAllowedRect) {
    if (current()) return current();
    auto* overlay = new SelectionOverlay(parent, screenAllowedRect);
    liveSelectionOverlay = overlay;
    overlay->QWidget::show();
    overlay->raise();
    overlay->activateWindow();
    overlay->view()->setFocus();
    grabKeyboardWhenShown(overlay);
    overlay->controller_->viewDidAppear();
    return overlay;
}

SelectionOverlay::SelectionOverlay(QWidget* parent, std::optional<QRectF> screenAllowedRect)
    : QWidget(nullptr, screenOverlayFlags) {
    setObjectName("SelectionOverlay");
    setWindowTitle("Pilvar tagging selection");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowLevel(this, parent ? windowLevel(parent) - 1 : level);
    setGeometry(mainScreenGeometry());
    // Grabbed before the overlay covers the screen: it is both what the
    // overlay shows and what the boxes are found in.
    screen_ = grabMainScreen();
    TaggingSelectionView* selectionView = new TaggingSelectionView(screen_, this);
    selectionView->setGeometry(rect());
    setFocusProxy(selectionView);
    controller_ = new TaggingSelectionController(selectionView, this);
    controller_->setScreenAllowedRect(screenAllowedRect);
    resignObserver_ = whenAppResignsActive(this, [selectionView] {
        if (selectionView->delegate_) selectionView->delegate_->selectionViewDidCancel();
    });
}

SelectionOverlay::~SelectionOverlay() {
    disconnect(resignObserver_);
}

TaggingSelectionView* SelectionOverlay::view() const {
    return controller_->view();
}

void SelectionOverlay::closeEvent(QCloseEvent* event) {
    if (liveSelectionOverlay == this) liveSelectionOverlay = nullptr;
    if (windowHandle()) windowHandle()->setKeyboardGrabEnabled(false);
    QWidget::closeEvent(event);
}

}  // namespace tavrinox

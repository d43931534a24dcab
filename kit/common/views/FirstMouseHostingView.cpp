#include "common/views/FirstMouseHostingView.h"

#include <QVBoxLayout>

namespace mnemix {

FirstMouseHostingView::FirstMouseHostingView(std::unique_ptr<QWidget> rootView, QWidget* parent)
    : QWidget(parent), rootView_(rootView.get()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (rootView) layout->addWidget(rootView.release());
}

FirstMouseHostingController::FirstMouseHostingController(std::unique_ptr<QWidget> rootView)
    : rootView_(std::move(rootView)), rootViewRef_(rootView_.get()) {}

FirstMouseHostingController::~FirstMouseHostingController() {
    // A view that went into another widget belongs to that widget now.
    if (view_ && view_->parent()) (void)view_.release();
}

void FirstMouseHostingController::loadView() {
    if (view_ && view_->parent()) (void)view_.release();
    view_ = std::make_unique<FirstMouseHostingView>(std::move(rootView_));
}

FirstMouseHostingView* FirstMouseHostingController::view() {
    if (!view_) loadView();
    return view_.get();
}

}  // namespace mnemix

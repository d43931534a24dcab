#include "timeline/controller/TimelineLayout.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>

#include "config/AppConfig.h"
#include "edgedb/MnemixSpacesController.h"
#include "timeline/controller/HintViewController.h"
#include "timeline/controller/TimelineViews.h"
#include "timeline/details/FrameDetailsController.h"
#include "timeline/search/MnemixSearchController.h"
#include "timeline/slider/MnemixScreenshotController.h"
#include "timeline/slider/MnemixSliderController.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/strip/MnemixIntervalsController.h"
#include "timeline/strip/MnemixRangeLabelController.h"
#include "timeline/strip/ZoomLevel.h"
#include "timeline/window/HintControllers.h"
#include "timeline/window/MnemixModeView.h"
#include "timeline/window/PanelViews.h"
#include "ui/Buttons.h"
#include "ui/MnemixSpacesView.h"
#include "ui/MouseTrackingButton.h"

namespace tavrinox {

namespace {

constexpr const char* hideControlsHintText =
    "Press [return] to load the latest frames and [H] to hide controls.";
constexpr const char* showControlsHintText = "Press [H] to show controls";

}  // namespace

TimelineLayout::TimelineLayout(TimelineViews& views, Host host) : v_(views), host_(std::move(host)) {}

std::pair<int, int> TimelineLayout::toolbarRoom(int width) const {
    constexpr int gap = 16;
    int left = 0;
    int right = width;
    for (QWidget* control : {static_cast<QWidget*>(v_.closeButton), static_cast<QWidget*>(v_.searchButton),
                             static_cast<QWidget*>(v_.searchController)})
        if (control && !control->isHidden()) left = std::max(left, control->geometry().right() + 1 + gap);
    for (QWidget* button : {static_cast<QWidget*>(v_.videoCallButton), static_cast<QWidget*>(v_.xRayButton),
                            static_cast<QWidget*>(v_.taggingButton), static_cast<QWidget*>(v_.locationButton),
                            static_cast<QWidget*>(v_.settingsButton)})
        if (button && !button->isHidden()) right = std::min(right, button->x() - gap);
    return {left, right};
}

int TimelineLayout::toolbarBottom() const {
    int bottom = int(toolbarTop + toolbarSide);
    if (v_.searchController && !v_.searchController->isHidden())
        bottom = std::max(bottom, v_.searchController->geometry().bottom() + 1);
    return bottom;
}

void TimelineLayout::layoutView() {
    QWidget* view = v_.view;
    if (!view) return;
    const int width = view->width();
    const int height = view->height();
    if (v_.slider) {
        // The knob above the scale and the scale itself.
        const int sliderHeight = std::max(v_.slider->sizeHint().height(), sliderHeightMinimum);
        v_.slider->setGeometry(panelMargin, height - 10 - sliderHeight, width - 2 * panelMargin,
                               sliderHeight);
    }
    if (v_.intervals && v_.intervals->isViewLoaded() && v_.slider) {
        QWidget* bar = v_.intervals->view();
        const int barHeight = std::max(bar->sizeHint().height(), 60);
        bar->setGeometry(panelMargin, v_.slider->y() + 6 - barHeight, width - 2 * panelMargin, barHeight);
        if (v_.rangeLabel) {
            v_.rangeLabel->resize(v_.rangeLabel->sizeHint());
            v_.rangeLabel->move(bar->geometry().center().x() - v_.rangeLabel->width() / 2,
                                bar->y() + 11 - v_.rangeLabel->height());
            v_.rangeLabel->setVisible(!bar->isHidden());
            v_.rangeLabel->raise();
        }
    }
    const auto place = [&](QWidget* button, int x) {
        if (button) button->setGeometry(x, int(toolbarTop), int(toolbarSide), int(toolbarSide));
    };
    place(v_.closeButton, 24);
    place(v_.searchButton, 80);
    if (v_.searchController) v_.searchController->move(80, 40);
    // The settings button widens into its speed badge while frames play.
    const int settingsWidth = v_.settingsButton ? v_.settingsButton->width() : int(toolbarSide);
    int x = width - 24 - settingsWidth;
    if (v_.settingsButton)
        v_.settingsButton->setGeometry(x, int(toolbarTop), settingsWidth, int(toolbarSide));
    for (QWidget* button :
         {static_cast<QWidget*>(v_.locationButton), static_cast<QWidget*>(v_.taggingButton),
          static_cast<QWidget*>(v_.xRayButton), static_cast<QWidget*>(v_.videoCallButton)}) {
        x -= 16 + int(toolbarSide);
        place(button, x);
    }
    if (v_.screenshotDimView) v_.screenshotDimView->setGeometry(0, 0, width, height);
    if (v_.screenshotPreview) {
        // Centred over the player, clear of the toolbar and the slider.
        const int previewHeight = std::max(0, height - 2 * 120);
        v_.screenshotPreview->resize(v_.screenshotPreview->width(), previewHeight);
        v_.screenshotPreview->layoutImage();
        v_.screenshotPreview->move(width / 2 - v_.screenshotPreview->width() / 2, 120);
    }
    host_.placeMap();
    if (FrameDetailsController* details = v_.frameDetails) {
        // Above the bar at the left, the search hint's corner.
        details->adjustSize();
        const QWidget* above = v_.anchorView();
        const int bottom = above ? above->y() - 20 : height - 20;
        details->move(panelMargin, bottom - details->height());
        details->raise();
    }
    if (v_.spaces && v_.slider) {
        // The right half above the bar, clear of the frame details at the left.
        QWidget* strip = v_.spaces->spacesView();
        const QWidget* above = v_.anchorView() ? v_.anchorView() : v_.slider.data();
        const int stripHeight =
            SpacesCollectionView::itemHeight + MnemixSpacesView::captionGap + MnemixSpacesView::captionHeight;
        strip->setGeometry(width / 2, above->y() - 12 - stripHeight, width / 2 - 20, stripHeight);
        strip->raise();
    }
    if (v_.activeSpaceLabel && v_.slider) {
        v_.activeSpaceLabel->adjustSize();
        const QWidget* above = v_.anchorView() ? v_.anchorView() : v_.slider.data();
        v_.activeSpaceLabel->move(width - panelMargin - v_.activeSpaceLabel->width(),
                                  above->y() - 12 - v_.activeSpaceLabel->height());
    }
    if (v_.performanceMonitor && v_.locationButton)
        v_.performanceMonitor->setGeometry(width - panelMargin - PlaybackPerformanceView::width,
                                           v_.locationButton->geometry().bottom() + 1 + 20,
                                           PlaybackPerformanceView::width, PlaybackPerformanceView::height);
    if (v_.closeButton) {
        // Centred on the view at the close button's height while that
        // keeps the toolbar's controls clear; else centred in the room
        // between them with the text cut to fit, or one row lower when the
        // row has no room to read in.
        constexpr int readableWidth = 200;
        constexpr int margin = 24;
        const int centreY = v_.closeButton->geometry().center().y();
        auto [roomLeft, roomRight] = toolbarRoom(width);
        int top = -1;
        if (roomRight - roomLeft < readableWidth) {
            roomLeft = margin;
            roomRight = width - margin;
            top = toolbarBottom() + 12;
        }
        for (const auto& hint : topHints_) {
            if (!hint) continue;
            hint->adjustSize();
            const int room = std::max(0, roomRight - roomLeft);
            if (hint->width() > room) hint->resize(room, hint->height());
            int x = width / 2 - hint->width() / 2;
            if (x < roomLeft || x + hint->width() > roomRight) x = roomLeft + (room - hint->width()) / 2;
            hint->move(x, top >= 0 ? top : centreY - hint->height() / 2);
        }
    }
    for (const auto& hint : bottomHints_)
        if (hint) {
            hint->adjustSize();
            hint->move(12, height - 4 - hint->height());
        }
    if (overviewHintController_) {
        overviewHintController_->adjustSize();
        overviewHintController_->move(84, 24);
    }
    if (swipeImage_)
        swipeImage_->move(width / 2 - swipeImage_->width() / 2, height / 2 - 120 - swipeImage_->height() / 2);
    host_.placeDatePicker();
    updateLoadingHint();
    updateSearchHintPosition();
}

void TimelineLayout::layoutControls(bool simplified) {
    if (v_.controlsHidden()) return;
    const bool full = !simplified || (v_.intervals && v_.intervals->zoomLevel() == ZoomLevel::year);
    if (v_.intervals && v_.intervals->isViewLoaded()) v_.intervals->view()->setVisible(full);
    v_.anchorIsSlider = !full;
    if (v_.sliderController) v_.sliderController->setIntervalsBarHidden(!full);
    updateSearchHintPosition();
}

void TimelineLayout::setFrameDetailsVisible(bool visible) {
    if (v_.controlsHidden()) return;
    if (v_.frameDetails) {
        v_.frameDetails->stayHidden = !visible;
        v_.frameDetails->applyVisibility();
        layoutView();
    }
    updateSearchHintPosition();
}

HintViewController* TimelineLayout::addTopHint(const QString& text, std::optional<QIcon> image,
                                               std::function<void()> onDismiss) {
    auto* hint = new HintViewController(v_.view);
    if (!topHints_.empty() && topHints_.back()) topHints_.back()->hide();
    topHints_.push_back(hint);
    hint->setText(text);
    hint->setImage(image);
    if (!image) hint->setIconLeading(3);
    hint->dismissBlock = std::move(onDismiss);
    hint->setVisible(!v_.controlsHidden());
    layoutView();
    return hint;
}

void TimelineLayout::removeTopHint(HintViewController* hint) {
    const auto found = std::find(topHints_.begin(), topHints_.end(), hint);
    if (found == topHints_.end()) return;
    const bool wasLast = found + 1 == topHints_.end();
    const bool hidden = hint->isHidden();
    topHints_.erase(found);
    if (hideControlsHint_ == hint) hideControlsHint_ = nullptr;
    if (wasLast) {
        hint->hide();
        hint->deleteLater();
        if (!topHints_.empty() && topHints_.back()) topHints_.back()->setVisible(!hidden);
    }
}

HintViewController* TimelineLayout::addBottomHint(const QString& text, std::function<void()> onDismiss) {
    auto* hint = new HintViewController(v_.view);
    hint->setText(text);
    hint->dismissBlock = std::move(onDismiss);
    hint->show();
    bottomHints_.push_back(hint);
    layoutView();
    return hint;
}

void TimelineLayout::showHideControlsHint(bool force) {
    if (hideControlsHint_) return;
    if (host_.config().hideControlsHintDismissed() && !force) return;
    auto dismiss = [this] {
        if (hideControlsHint_) removeTopHint(hideControlsHint_);
        host_.config().setHideControlsHintDismissed(true);
    };
    hideControlsHint_ = addTopHint(hideControlsHintText, std::nullopt, dismiss);
    hideControlsHint_->setObjectName("hideControlsHint");
}

void TimelineLayout::removeHideControlsHint() {
    if (hideControlsHint_) removeTopHint(hideControlsHint_);
}

void TimelineLayout::showShowControlsHint() {
    if (showControlsHint_ || host_.config().showControlsHintDismissed()) return;
    // How to get the controls back, until the user dismisses it.
    std::weak_ptr<bool> alive = host_.alive();
    showControlsHint_ = addBottomHint(showControlsHintText, [this, alive] {
        if (!alive.lock()) return;
        host_.config().setShowControlsHintDismissed(true);
        removeShowControlsHint();
    });
    showControlsHint_->setObjectName("showControlsHint");
}

void TimelineLayout::removeShowControlsHint() {
    HintViewController* hint = showControlsHint_;
    if (!hint) return;
    showControlsHint_ = nullptr;
    bottomHints_.erase(std::remove(bottomHints_.begin(), bottomHints_.end(), hint), bottomHints_.end());
    hint->hide();
    hint->deleteLater();
}

void TimelineLayout::showOverviewHint(const QString& text) {
    if (overviewHintController_) overviewHintController_->hideHint();
    auto* hint = new OverviewHintController(v_.view);
    hint->setObjectName("overviewHint");
    hint->label()->setText(text);
    hint->show();
    overviewHintController_ = hint;
    layoutView();
}

void TimelineLayout::hideOverviewHint() {
    if (!overviewHintController_) return;
    overviewHintController_->hideHint();
    overviewHintController_ = nullptr;
}

void TimelineLayout::updateLoadingHint() {
    auto* hint = v_.loadingHint.data();
    if (!hint || !v_.view) return;
    if (host_.loadingTasks() <= 0) {
        hint->hide();
        return;
    }
    hint->show();
    hint->raise();
    hint->adjustSize();
    // The range label comes with span navigation: the view's bottom anchors.
    const int bottom = v_.view->height() - 10;
    hint->move(v_.view->width() / 2 - hint->width() / 2, bottom - hint->height());
}

void TimelineLayout::updateSearchHintPosition() {
    auto* hint = v_.searchHint.data();
    if (!hint || !v_.view) return;
    // Above the frame details when they show, so the panel never covers it.
    QWidget* anchor = v_.slider;
    if (v_.intervals && v_.intervals->isViewLoaded() && v_.intervals->view()->isVisible() &&
        !v_.anchorIsSlider)
        anchor = v_.intervals->view();
    if (v_.frameDetails && !v_.frameDetails->isHidden()) anchor = v_.frameDetails;
    hint->adjustSize();
    const int top = anchor ? anchor->y() : v_.view->height();
    hint->move(20, top - 16 - hint->height());
}

void TimelineLayout::showSwipeHint() {
    if (swipeImageAdded_ && swipeImage_ && swipeImage_->parent()) return;
    auto* image = new QLabel(v_.view);
    image->setObjectName("swipeImage");
    image->setText(QStringLiteral("\u270B"));
    image->setAlignment(Qt::AlignCenter);
    image->setStyleSheet("color: white; font-size: 48px;");
    const int side = host_.config().doubleHands() ? 128 : 64;
    image->setFixedSize(side, side);
    image->hide();
    swipeImage_ = image;
    swipeImageAdded_ = true;
    layoutView();
}

void TimelineLayout::removeSwipeHint() {
    if (!swipeImage_) return;
    swipeImage_->setParent(nullptr);
    swipeImage_->deleteLater();
    swipeImageAdded_ = false;
}

}  // namespace tavrinox

// The timeline controller's toolbar: the like and tag actions, the
// settings and location popovers, X-Ray, the call details and the date picker.
#include "timeline/controller/MnemixModeController.h"
#include "timeline/controller/MnemixModeControllerImpl.h"

namespace tavrinox {

using mnemix::DateRange;

void MnemixModeController::likeShownFrame() {
    services_.likeFrame();
}

void MnemixModeController::startTaggingFlow() {
    if (!services_.startTaggingFlow) return;
    if (services_.taggingFlowIdle && !services_.taggingFlowIdle()) return;
    // All screens of a frame shown at once on the main screen: no one
    // screen to tag.
    const bool onMainScreen =
        d->window && d->window->isVisible() && d->window->screen() == QGuiApplication::primaryScreen();
    if (onMainScreen && currentScreen() == -1) return;
    // The flow records its start itself.
    services_.startTaggingFlow();
}

namespace {

// A popover under a toolbar button around the content a panel makes;
// deleted once closed.
NonDetachablePopover* showPopover(QWidget* button, const std::function<QWidget*(QWidget*)>& content,
                                  QObject* owner, std::function<void()> onClose) {
    auto* popover = new NonDetachablePopover(button, content, PopoverEdge::top);
    popover->setParent(owner);
    // Near the screen's edge, as far from it as the timeline's own panels.
    popover->setScreenMargin(TimelineLayout::panelMargin);
    QObject::connect(popover, &NonDetachablePopover::presentedChanged, owner,
                     [popover, onClose = std::move(onClose)](bool presented) {
                         if (presented) return;
                         popover->deleteLater();
                         onClose();
                     });
    popover->setPresented(true);
    return popover;
}

}  // namespace

bool MnemixModeController::settingsPopupShown() const {
    return d->settingsPopup && d->settingsPopup->isPresented();
}

bool MnemixModeController::locationPopupShown() const {
    return d->locationPopup && d->locationPopup->isPresented();
}

void MnemixModeController::toggleSettings() {
    if (settingsPopupShown()) {
        d->settingsPopup->setPresented(false);
        return;
    }
    if (!services_.settingsMenu || !d->settingsButton) return;
    QPointer<MnemixModeController> self = this;
    d->settingsPopup = showPopover(d->settingsButton, services_.settingsMenu, this, [self] {
        if (self) self->updateSettingsButton();
    });
    updateSettingsButton();
}

void MnemixModeController::toggleLocation() {
    if (locationPopupShown()) {
        d->locationPopup->setPresented(false);
        if (services_.locationPanelToggled) services_.locationPanelToggled();
        return;
    }
    if (!services_.locationPanel || !d->locationButton) return;
    QPointer<MultiStateButton> button = d->locationButton;
    d->locationPopup = showPopover(d->locationButton, services_.locationPanel, this, [button] {
        if (button) button->setOn(false);
    });
    d->locationButton->setOn(true);
    if (services_.locationPanelToggled) services_.locationPanelToggled();
}

void MnemixModeController::toggleXRay() {
    config().setXRayEnabled(!config().xRayEnabled());
    if (d->xRayButton) d->xRayButton->setOn(config().xRayEnabled());
    scheduleFrameWindowOverlayUpdate();
    scheduleOCRSelectViewUpdate();
}

void MnemixModeController::toggleVideoCall() {
    config().setCallDetailsEnabled(!config().callDetailsEnabled());
    if (!config().callDetailsEnabled() && services_.pauseCallPlayback) services_.pauseCallPlayback();
    updateVideoCallButton();
}

void MnemixModeController::updateVideoCallButton() {
    if (d->videoCallButton) d->videoCallButton->setOn(config().callDetailsEnabled());
    // Its own turn, after the caller's work.
    if (services_.showCallDetails)
        QMetaObject::invokeMethod(
            this, [show = services_.showCallDetails] { show(); }, Qt::QueuedConnection);
}

void MnemixModeController::currentCallChanged() {
    if (!d->videoCallButton) return;
    const bool call = services_.hasCurrentCall && services_.hasCurrentCall();
    d->videoCallButton->setVisible(call && !d->controlsHidden());
}

void MnemixModeController::updateSettingsButton() {
    MultiStateButton* button = d->settingsButton;
    if (!button) return;
    const PlayerSpeed speed = d->framePlayer ? d->framePlayer->speed() : PlayerSpeed::paused;
    if (speed == PlayerSpeed::paused) {
        button->setNormalImage(toolbarImage("settings"));
        button->setHoverImage(toolbarImage("settings_hover"));
        button->setOnImage(toolbarImage("settings_on"));
        button->setOn(settingsPopupShown());
        button->setText(QString());
        button->setImageTrailing(false);
        button->setCapsuleGradient(std::nullopt);
        button->setFixedSize(int(TimelineLayout::toolbarSide), int(TimelineLayout::toolbarSide));
    } else {
        button->setHoverImage(std::nullopt);
        button->setOnImage(std::nullopt);
        button->setOn(false);
        button->setCapsuleGradient(std::pair{QColor(104, 137, 255), QColor(255, 104, 186)});
        // Backward speeds are negative, their image before the factor;
        // forward ones after it.
        const bool forward = Impl::playsForward(speed);
        button->setNormalImage(toolbarImage(forward ? "play_forward" : "play_backward"));
        button->setImageTrailing(forward);
        button->setText(QString::number(std::abs(mnemix::rawValue(speed))) + QLatin1Char('x'));
        button->setTitleColor(QColor(59, 54, 63));
        button->setFixedSize(std::max(int(TimelineLayout::toolbarSide), button->sizeHint().width() + 12),
                             int(TimelineLayout::toolbarSide));
    }
    layoutView();
}

DatePickerController* MnemixModeController::datePicker() const {
    return d->datePicker;
}

bool MnemixModeController::closeDatePicker() {
    if (!d->datePicker) return false;
    DatePickerController* picker = d->datePicker;
    d->datePicker = nullptr;
    picker->hide();
    picker->deleteLater();
    return true;
}

void MnemixModeController::toggleDatePicker() {
    if (closeDatePicker() || !services_.datePickerCalendar || !d->view || !d->rangeLabel) return;
    auto* picker = new DatePickerController(d->view);
    picker->setPadding(8);
    if (QWidget* calendar = services_.datePickerCalendar(*picker)) picker->setContent(calendar);
    picker->onDayChosen = [this](Date day) {
        seek(day, FramePlayer::Positioning::closest);
        closeDatePicker();
    };
    picker->onToday = [this] {
        reloadFrames();
        closeDatePicker();
    };
    const auto frame = d->framePlayer ? d->framePlayer->currentFrame() : std::nullopt;
    picker->needRefresh = true;
    picker->setDate(frame ? frameDate(*frame) : services_.now());
    picker->needRefresh = false;
    d->datePicker = picker;
    placeDatePicker();
    picker->show();
    picker->raise();
    updateDatePickerHighlight();
}

void MnemixModeController::placeDatePicker() {
    DatePickerController* picker = d->datePicker;
    if (!picker || !d->rangeLabel) return;
    // 300 wide, centred over the range label's title, 2 above the label.
    constexpr int width = 300;
    const int height = std::max(picker->sizeHint().height(), picker->minimumSizeHint().height());
    const QWidget* title = d->rangeLabel->labelButton();
    const int centreX = title->mapTo(d->view, title->rect().center()).x();
    picker->setGeometry(centreX - width / 2, d->rangeLabel->y() - 2 - height, width, height);
}

void MnemixModeController::updateDatePickerHighlight() {
    DatePickerController* picker = d->datePicker;
    if (!picker) return;
    using Mode = DatePickerController::HighlightMode;
    const ZoomLevel zoom = zoomLevel();
    const Mode mode = zoom == ZoomLevel::day ? Mode::day : zoom == ZoomLevel::week ? Mode::week : Mode::month;
    picker->highlight(mode, picker->highlightTimestamp());
}

}  // namespace tavrinox

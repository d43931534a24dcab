#pragma once

// The timeline controller's private part: its views, its collaborators and
// its side of the controls' delegate interfaces. Only the controller's own
// files include it.
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "analytics/Analytics.h"
#include "common/CalendarRanges.h"
#include "common/DispatchQueue.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/NotificationCenter.h"
#include "common/OpTask.h"
#include "common/ResourceUsage.h"
#include "config/AppConfig.h"
#include "dock/DockModeManager.h"
#include "edgedb/MnemixSpacesController.h"
#include "edgedb/SpaceActivations.h"
#include "frames/SharedFrameReader.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "menubar/OverlayStatusManager.h"
#include "monitor/ActivityQueries.h"
#include "monitor/SystemMonitor.h"
#include "ocr/TaggedMoment.h"
#include "platform/x11/Keyboard.h"
#include "platform/x11/WindowList.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/RecorderStatus.h"
#include "recorderlink/XPCManager.h"
#include "search/FrameCollection.h"
#include "search/MarkHintIcons.h"
#include "tags/CropData.h"
#include "tags/TimelineDates.h"
#include "tags/capture/TagMaker.h"
#include "tags/crop/FrameTagOverlay.h"
#include "tags/preview/TagPreviewController.h"
#include "timeline/controller/FrameAnnotations.h"
#include "timeline/controller/HintViewController.h"
#include "timeline/controller/TimelineContextMenu.h"
#include "timeline/controller/TimelineEventFilter.h"
#include "timeline/controller/TimelineFrameAnnotations.h"
#include "timeline/controller/TimelineKeys.h"
#include "timeline/controller/TimelineLayout.h"
#include "timeline/controller/TimelineLiveUpdate.h"
#include "timeline/controller/TimelineMoments.h"
#include "timeline/controller/TimelineScreens.h"
#include "timeline/controller/TimelineSearch.h"
#include "timeline/controller/TimelineViews.h"
#include "timeline/controller/TimelineWindowPlacement.h"
#include "timeline/controller/ToolbarImages.h"
#include "timeline/details/FrameDetailsController.h"
#include "timeline/details/FrameWindowOverlay.h"
#include "timeline/filters/DatePickerCalendar.h"
#include "timeline/filters/MnemixFilterController.h"
#include "timeline/location/MnemixLocationController.h"
#include "timeline/overlays/OCRSelectView.h"
#include "timeline/preview/ScrubPreviewView.h"
#include "timeline/search/MnemixSearchController.h"
#include "timeline/slider/MnemixScreenshotController.h"
#include "timeline/slider/MnemixSliderController.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/strip/MnemixIntervalsController.h"
#include "timeline/strip/MnemixRangeLabelController.h"
#include "timeline/window/DatePickerController.h"
#include "timeline/window/HintControllers.h"
#include "timeline/window/MnemixModeView.h"
#include "timeline/window/MnemixModeWindow.h"
#include "timeline/window/PanelViews.h"
#include "timeline/window/PlayerPlacement.h"
#include "timeline/window/SmallScreenView.h"
#include "ui/Buttons.h"
#include "ui/FrameOverlay.h"
#include "ui/GeometryUtilities.h"
#include "ui/GradientViews.h"
#include "ui/ImageHelpers.h"
#include "ui/MnemixSpacesView.h"
#include "ui/MouseTrackingButton.h"
#include "ui/Popover.h"
#include "ui/WindowHelpers.h"
#include "xray/OCRWindowController.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::FramePlayer;
using mnemix::PlayerSpeed;

// The controller's views and its side of the controls' delegate interfaces.
struct MnemixModeController::Impl : TimelineViews,
                                    MnemixModeViewDelegate,
                                    MnemixRangeLabelControllerDelegate,
                                    MnemixModeWindowDelegate,
                                    mnemix::FramePlayerDelegate,
                                    MnemixIntervalsControllerDelegate,
                                    MnemixSliderDelegate,
                                    OCRSelectViewDelegate,
                                    SmallScreenViewDelegate,
                                    FrameWindowOverlayDelegate {
    explicit Impl(MnemixModeController& owner) : c(owner) {}

    // Forward play and its faster speeds come after `paused`.
    static bool playsForward(PlayerSpeed speed) {
        return mnemix::rawValue(speed) > mnemix::rawValue(PlayerSpeed::paused);
    }
    MnemixModeController& c;

    // The search bar and the filter panel, and the lists they fill.
    TimelineSearch search{
        *this, {c.searchResults_, c.filter_, c.spacesFilter_, c.filterDescription_}, searchHost()};
    // The moments of the player's span as the slider's marks.
    TimelineMoments moments{momentsHost()};
    // The recorded screens, the one shown and their small map.
    TimelineScreens screens{screensHost()};
    // The window's place and level, and the other windows' levels.
    TimelineWindowPlacement placement{[this]() -> MnemixModeWindow* { return window; },
                                      [this] { return c.services_.floatingButtonWindow(); }};
    // What the shown frame is annotated with, and the window outlines.
    TimelineFrameAnnotations annotations{*this, annotationsHost()};
    // Run once the next flushing reload has its frames (reloadFrames).
    std::vector<std::function<void()>> framesLoaded;
    std::unique_ptr<mnemix::MainTimer> newestFramesTimer;
    std::vector<std::shared_ptr<void>> momentObservers;
    // The layout of the controls and the hints over the view.
    TimelineLayout layout{*this, layoutHost()};

    std::unique_ptr<mnemix::MainTimer> stateResetTimer;
    bool stateResetPending = false;
    // The player gave up its movies while hidden (releasePlayersWhileHidden).
    bool playersReleased = false;
    // Closes a full-screen timeline shortly after the app lost the user.
    std::unique_ptr<mnemix::MainTimer> resignTimer;
    bool userHadTimeline = false;  // launched with the focus, or the app active while it was up
    // Sees the application's events before their receivers.
    std::unique_ptr<TimelineEventFilter> applicationFilter;
    // The view's context menu, its four items made on the first opening.
    TimelineContextMenu contextMenu{contextMenuHost()};
    // The popovers under the settings and location buttons, the date
    // picker and the cheat sheet while they exist.
    QPointer<NonDetachablePopover> settingsPopup;
    QPointer<NonDetachablePopover> locationPopup;
    QPointer<QWidget> cheatSheet;
    // The timeline's keys.
    TimelineKeys keys{c, [this] { search.startSearch(); }};
    // The tick that brings the controls up to the shown frame.
    TimelineLiveUpdate live{*this, liveHost()};
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::vector<QMetaObject::Connection> subscribers;

    // --- MnemixModeViewDelegate
    QRectF playerFrame(const QRectF& bounds) override { return c.playerFrame(bounds); }
    void layoutOverlays(const QRectF& frame) override {
        if (ocrSelect) ocrSelect->setGeometry(frame.toRect());
        if (frameTopWindowOverlay) frameTopWindowOverlay->setGeometry(frame.toRect());
        if (frameWindowOverlay) frameWindowOverlay->setGeometry(frame.toRect());
        if (frameTagOverlay) frameTagOverlay->setGeometry(frame.toRect());
    }

    // --- MnemixModeWindowDelegate
    void toggleFullscreen(bool activate) override { c.toggleFullscreen(activate); }
    QWidget* responderView() override { return framePlayer ? static_cast<QWidget*>(framePlayer) : view; }
    bool windowShouldClose() override { return c.windowShouldClose(); }

    // --- FramePlayerDelegate
    void playerDidChange(FramePlayer&, const std::shared_ptr<mnemix::CachedPlayer>&) override {
        if (ocrSelect) ocrSelect->pictureDidChange();
    }
    void speedDidChange(FramePlayer&, PlayerSpeed speed) override {
        if (sliderController) {
            sliderController->speed = speed;
            sliderController->updatePlaybackIndicator();
        }
        // The side menu's speed controls come with the side menu.
        c.updateSettingsButton();
        c.needUpdate_ = true;
        if (speed == PlayerSpeed::paused) annotations.playerDidPause();
    }
    void positionDidChange(FramePlayer& player, int) override {
        c.needUpdate_ = true;
        if (ocrSelect) ocrSelect->requestBoundingBoxes(player.cmTime());
        // The map shows the frame the player shows.
        if (SmallScreenView* map = screens.map(); map && map->isVisible()) map->update();
    }
    void outputMediaWillChange(FramePlayer&, bool) override {
        c.updateSmallScreenView();
        if (ocrSelect) ocrSelect->pictureDidChange();
    }
    void requestNextSegment(FramePlayer&, int) override { c.requestNextSegment(); }
    void requestPreviousSegment(FramePlayer&, int) override { c.requestPreviousSegment(); }
    bool handleScrollWheelEvent(FramePlayer&, const QWheelEvent&, double) override { return false; }
    void didFinishPlayback(FramePlayer&, PlayerSpeed speed) override { c.didFinishPlayback(speed); }

    // --- MnemixRangeLabelControllerDelegate
    void rangeLabelZoomIn() override { c.zoomIn(); }
    void rangeLabelZoomOut() override { c.zoomOut(); }
    void rangeLabelPrevious() override { c.pageIntervals(-1); }
    void rangeLabelNext() override { c.pageIntervals(1); }
    void rangeLabelClicked() override { c.toggleDatePicker(); }

    // --- MnemixIntervalsControllerDelegate
    void intervalsZoomLevelDidChange(MnemixIntervalsController*) override {
        c.updateZoomButtons();
        c.layoutControls(c.config().simplifiedTimeline());
        c.updateDatePickerHighlight();
    }
    void intervalsDidSelect(MnemixIntervalsController*, mnemix::HalfOpenDateRange range) override {
        c.intervalsDidSelect(range);
    }
    void intervalsDidScroll(MnemixIntervalsController*, mnemix::HalfOpenDateRange to,
                            bool onlyPendingFilter) override {
        c.intervalsDidScroll(to, onlyPendingFilter);
    }
    std::optional<Date> currentFrameDate(MnemixIntervalsController*) override { return c.currentFrameDate(); }

    // --- MnemixSliderDelegate
    void sliderViewDidChangeProgress(MnemixSliderView*, double progress) override {
        c.seekToProgress(progress);
    }
    void sliderViewShowPreviewOfMarkAt(MnemixSliderView*, int index, double position) override {
        c.showMomentPreview(index, position);
    }
    void sliderViewHidePreview(MnemixSliderView*) override {
        if (tagPreview) tagPreview->hide();
    }
    void sliderViewOpenMarkAt(MnemixSliderView*, int index) override { c.openMoment(index); }

    // --- SmallScreenViewDelegate
    void toggleScreen(QPointF at, SmallScreenView* in) override { c.toggleScreen(at, in); }

    // --- OCRSelectViewDelegate
    void ocrSelectView(OCRSelectView*, bool canShowWindowOverlay) override {
        annotations.textSelectionAllowsOutlines(canShowWindowOverlay);
    }
    void ocrSelectViewDidClickOutsideText(OCRSelectView*) override { annotations.clickOutsideText(); }

    // --- FrameWindowOverlayDelegate
    void frameWindowOverlayDidChangeActive(FrameWindowOverlay*, bool active) override {
        annotations.windowOverlayDidChangeActive(active);
    }

    TimelineFrameAnnotations::Host annotationsHost() {
        TimelineFrameAnnotations::Host host;
        host.owner = &c;
        host.services = [this]() -> const MnemixModeServices& { return c.services_; };
        host.config = [this]() -> AppConfig& { return c.config(); };
        host.mode = [this] { return c.mode_.kind(); };
        host.moments = [this]() -> const std::vector<TimelineMoment>& { return c.moments(); };
        host.screens = [this]() -> const std::vector<QRectF>& { return c.screens(); };
        host.screensBoundingRect = [this] { return c.screensBoundingRect(); };
        host.selectScreen = [this](int index) { return c.selectScreen(index); };
        host.addTopHint = [this](const QString& text, std::optional<QIcon> image,
                                 std::function<void()> onDismiss) {
            return c.addTopHint(text, std::move(image), std::move(onDismiss));
        };
        host.removeTopHint = [this](HintViewController* hint) { c.removeTopHint(hint); };
        host.layoutView = [this] { c.layoutView(); };
        host.updateSearchHintPosition = [this] { c.updateSearchHintPosition(); };
        host.hideControls = [this](bool removeHint) { c.hideControls(removeHint); };
        host.showControls = [this] { c.showControls(); };
        host.alive = [this] { return std::weak_ptr<bool>(alive); };
        return host;
    }

    TimelineContextMenu::Host contextMenuHost() {
        TimelineContextMenu::Host host;
        host.view = [this]() -> QWidget* { return view; };
        host.player = [this]() -> FramePlayer* { return framePlayer; };
        host.services = [this]() -> const MnemixModeServices& { return c.services_; };
        host.like = [this] { c.likeShownFrame(); };
        host.tag = [this] { c.startTaggingFlow(); };
        return host;
    }

    TimelineSearch::Host searchHost() {
        TimelineSearch::Host host;
        host.owner = &c;
        host.services = [this]() -> const MnemixModeServices& { return c.services_; };
        host.config = [this]() -> AppConfig& { return c.config(); };
        host.frames = [this]() -> const FrameCollection& { return c.frameCollection_; };
        host.reconfigurePlayer = [this] {
            c.needConfigurePlayer_ = true;
            c.configurePlayer(c.playerRange_);
        };
        host.seek = [this](Date to) { c.seek(to, FramePlayer::Positioning::closest); };
        host.currentDate = [this] { return c.currentFrameDate(); };
        host.setIntervalsBounds = [this] { c.setIntervalsBounds(); };
        host.scheduleFrameWindowOverlayUpdate = [this] { c.scheduleFrameWindowOverlayUpdate(); };
        host.scheduleOCRSelectViewUpdate = [this] { c.scheduleOCRSelectViewUpdate(); };
        host.updateSearchHintPosition = [this] { c.updateSearchHintPosition(); };
        host.alive = [this] { return std::weak_ptr<bool>(alive); };
        return host;
    }

    TimelineLiveUpdate::Host liveHost() {
        TimelineLiveUpdate::Host host;
        host.takeNeedsUpdate = [this] { return std::exchange(c.needUpdate_, false); };
        host.services = [this]() -> const MnemixModeServices& { return c.services_; };
        host.setScreens = [this](std::vector<QRectF> screens) { c.setScreens(std::move(screens)); };
        host.frameDidChange = [this](Date date) { c.frameDidChange(date); };
        host.tick = [this] { c.updateOnTimer(); };
        host.alive = [this] { return std::weak_ptr<bool>(alive); };
        return host;
    }

    TimelineMoments::Host momentsHost() {
        TimelineMoments::Host host;
        host.player = [this]() -> FramePlayer* { return framePlayer; };
        host.playerRange = [this] { return c.playerRange_; };
        host.filters = [this] {
            return TimelineMoments::Filters{c.spacesFilter_, c.filter_, c.searchResults_};
        };
        host.services = [this]() -> const MnemixModeServices& { return c.services_; };
        host.slider = [this]() -> MnemixSliderView* { return slider; };
        host.preview = [this]() -> TagPreviewController* { return tagPreview; };
        host.view = [this]() -> QWidget* { return view; };
        host.setNeedsUpdate = [this] { c.needUpdate_ = true; };
        host.alive = [this] { return std::weak_ptr<bool>(alive); };
        return host;
    }

    TimelineScreens::Host screensHost() {
        TimelineScreens::Host host;
        host.setNeedsLayout = [this] {
            if (view) view->setNeedsLayout();
        };
        host.layoutNow = [this] {
            if (view) view->layoutSubviews();
        };
        host.boxChanged = [this](QRectF box) {
            if (framePlayer) framePlayer->setMouseCoordinateSpace(box);
        };
        host.willSelect = [this] { annotations.deactivateWindowOverlay(); };
        host.controlsHidden = [this] { return controlsHidden(); };
        // Above the bar, or above the slider when the bar is away.
        host.mapCorner = [this]() -> std::optional<QPoint> {
            if (!view) return std::nullopt;
            const QWidget* above = anchorView();
            const int bottom = above ? above->y() - 20 : view->height() - 20;
            return QPoint(view->width() - 20, bottom);
        };
        return host;
    }

    TimelineLayout::Host layoutHost() {
        TimelineLayout::Host host;
        host.config = [this]() -> AppConfig& { return c.config(); };
        host.loadingTasks = [this] { return c.loadingTasks_; };
        host.placeMap = [this] { screens.placeMap(); };
        host.placeDatePicker = [this] { c.placeDatePicker(); };
        host.alive = [this] { return std::weak_ptr<bool>(alive); };
        return host;
    }
};

}  // namespace tavrinox

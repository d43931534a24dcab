#include "timeline/controller/MnemixModeController.h"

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
#include "extensions/ExtensionManager.h"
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
#include "tags/capture/TagMaker.h"
#include "tags/preview/TagPreviewController.h"
#include "timeline/controller/FrameAnnotations.h"
#include "timeline/controller/HintViewController.h"
#include "timeline/controller/SpaceActivations.h"
#include "timeline/controller/TimelineContextMenu.h"
#include "timeline/controller/TimelineDates.h"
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
#include "timeline/frameprovider/SharedFrameReader.h"
#include "timeline/location/MnemixLocationController.h"
#include "timeline/overlays/FrameOverlay.h"
#include "timeline/overlays/FrameTagOverlay.h"
#include "timeline/overlays/OCRSelectView.h"
#include "timeline/preview/ScrubPreviewView.h"
#include "timeline/search/MnemixSearchController.h"
#include "timeline/slider/MnemixScreenshotController.h"
#include "timeline/slider/MnemixSliderController.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/strip/MnemixIntervalsController.h"
#include "timeline/strip/MnemixRangeLabelController.h"
#include "timeline/utilities/GeometryUtilities.h"
#include "timeline/window/DatePickerController.h"
#include "timeline/window/GradientViews.h"
#include "timeline/window/HintControllers.h"
#include "timeline/window/MnemixModeView.h"
#include "timeline/window/MnemixModeWindow.h"
#include "timeline/window/PanelViews.h"
#include "timeline/window/PlayerPlacement.h"
#include "timeline/window/SmallScreenView.h"
#include "tour/TourGuide.h"
#include "ui/Buttons.h"
#include "ui/ImageHelpers.h"
#include "ui/MnemixSpacesView.h"
#include "ui/MouseTrackingButton.h"
#include "ui/Popover.h"
#include "ui/WindowHelpers.h"
#include "xray/OCRWindowController.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;
using mnemix::FramePlayer;
using mnemix::PlayerSpeed;

namespace {

constexpr double toolbarSide = TimelineLayout::toolbarSide;

mnemix::CMTime cmTimeOf(Date date) {
    return mnemix::CMTime::make(static_cast<std::int64_t>(std::llround(date.timeIntervalSince1970() * 600.0)),
                                600);
}

std::vector<QRectF> monitorScreenFramesAt(Date date) {
    auto pool = mnemix::SystemMonitor::shared().db();
    if (!pool) return {};
    return mnemix::ActivityQueries(pool).getScreenFramesAt(date);
}

// Forward play and its faster speeds come after `paused`.
bool playsForward(PlayerSpeed speed) {
    return mnemix::rawValue(speed) > mnemix::rawValue(PlayerSpeed::paused);
}

Date midpoint(const mnemix::HalfOpenDateRange& span) {
    return span.lowerBound.addingTimeInterval(span.upperBound.timeIntervalSince(span.lowerBound) / 2.0);
}

// Posted by the places that store, change or delete a tagged moment.
constexpr char newTaggedMomentNotification[] = "newTaggedMoment";

// The window history is read here, off the main thread, one read at a
// time.
mnemix::DispatchQueue& windowStateQueue() {
    static mnemix::DispatchQueue queue("timeline.windowState");
    return queue;
}

MnemixRecorderLink appRecorderLink() {
    MnemixRecorderLink link;
    link.isRunning = [](std::function<void(bool)> reply) {
        auto communicator = theXPCManager().recorderCommunicator();
        auto proxy = communicator ? communicator->service() : nullptr;
        if (!proxy) return false;
        proxy->isRunning([reply = std::move(reply)](bool running) { reply(running); });
        return true;
    };
    link.stop = [] {
        if (auto communicator = theXPCManager().recorderCommunicator()) communicator->stop();
    };
    link.start = [] {
        if (auto communicator = theXPCManager().recorderCommunicator())
            communicator->start([](bool, RequestError) {});
    };
    return link;
}

// Runs `then` once, on the loop's turn after `widget` painted, or after
// `limitMs` should it not paint (a window that is not exposed).
class AfterPaint : public QObject {
public:
    AfterPaint(QWidget* widget, int limitMs, std::function<void()> then)
        : QObject(widget), then_(std::move(then)) {
        widget->installEventFilter(this);
        QTimer::singleShot(limitMs, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) QTimer::singleShot(0, this, [this] { fire(); });
        return false;
    }

private:
    void fire() {
        if (auto then = std::exchange(then_, nullptr)) {
            then();
            deleteLater();
        }
    }
    std::function<void()> then_;
};

}  // namespace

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
    void playerDidChange(FramePlayer&, const std::shared_ptr<mnemix::CachedPlayer>&) override {}
    void speedDidChange(FramePlayer&, PlayerSpeed speed) override {
        if (sliderController) {
            sliderController->speed = speed;
            sliderController->updatePlaybackIndicator();
        }
        // The side menu's speed controls come with the side menu.
        c.updateSettingsButton();
        c.needUpdate_ = true;
    }
    void positionDidChange(FramePlayer& player, int) override {
        c.needUpdate_ = true;
        if (ocrSelect) ocrSelect->requestBoundingBoxes(player.cmTime());
        // The map shows the frame the player shows.
        if (SmallScreenView* map = screens.map(); map && map->isVisible()) map->update();
    }
    void outputMediaWillChange(FramePlayer&, bool) override { c.updateSmallScreenView(); }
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

MnemixModeController::MnemixModeController(MnemixModeServices services, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(*this)), services_(std::move(services)) {
    if (!services_.timers) services_.timers = mnemix::makeQtMainTimer;
    if (!services_.recorder) services_.recorder = appRecorderLink();
    if (!services_.screenFramesAt) services_.screenFramesAt = monitorScreenFramesAt;
    if (!services_.now) services_.now = [] { return Date::now(); };
    if (!services_.taggedMoments) {
        services_.taggedMoments = [] {
            auto pool = mnemix::SystemMonitor::shared().db();
            return pool ? mnemix::ActivityQueries(pool).getTaggedMoments() : std::vector<TaggedMomentRow>{};
        };
    }
    if (!services_.windowStateAt) {
        services_.windowStateAt = [](Date at,
                                     std::function<void(mnemix::HistorizedActiveWindowState::Result)> reply) {
            auto pool = mnemix::SystemMonitor::shared().db();
            windowStateQueue().async([pool, at, reply = std::move(reply)] {
                if (!pool) {
                    reply(std::make_exception_ptr(std::runtime_error("the activity database is not open")));
                    return;
                }
                mnemix::HistorizedActiveWindowState(pool).windowState(at, reply);
            });
        };
    }
    if (!services_.isAudioRecording)
        services_.isAudioRecording = [] { return RecorderStatus::shared().isAudioRecording(); };
    if (!services_.showStatus)
        services_.showStatus = [](const QString& text, double seconds) {
            OverlayStatusManager::shared().showStatus(text, {}, seconds);
        };
    if (!services_.floatingButtonWindow)
        services_.floatingButtonWindow = []() -> QWidget* {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == QLatin1String(OverlayViewController::windowObjectName))
                    return window;
            return nullptr;
        };
    if (!services_.otherAppWindow)
        services_.otherAppWindow = [] { return platform::otherProcessActiveWindow(); };
    if (!services_.activateWindow)
        services_.activateWindow = [](std::uint32_t id) { platform::requestActivation(id); };
    // Every like goes through the tag maker: its sound, its popup, and the
    // present moment when the timeline is on another screen.
    if (!services_.likeFrame) services_.likeFrame = [] { TagMaker::shared().like(); };
    if (!services_.publishToExtensions)
        services_.publishToExtensions = [](const std::string& channel, const std::string& event,
                                           const QByteArray& data) {
            extensions::Message message;
            message.event = event;
            message.data = nlohmann::json::parse(data.toStdString(), nullptr, false);
            if (message.data->is_discarded()) return;
            extensions::ExtensionManager::shared().publish(message, channel);
        };
    if (!services_.locationPanel) services_.locationPanel = makeLocationPanel;
    if (!services_.showLocationAt) services_.showLocationAt = showLocationPanelAt;
    if (!services_.locationPanelToggled)
        services_.locationPanelToggled = [] { TourGuide::shared().refreshCurrentStepSoon(); };
    if (!services_.datePickerCalendar)
        services_.datePickerCalendar = [](DatePickerController& picker) {
            return new DatePickerCalendar(picker);
        };
    if (!services_.focusRanges)
        services_.focusRanges = [](const std::string& matching) {
            std::vector<DateRange> ranges;
            for (const auto& [start, end] :
                 mnemix::ActivityQueries(mnemix::SystemMonitor::shared().db()).getFocusRanges(matching))
                ranges.push_back({start, end});
            return ranges;
        };
    d->placement.setFullscreen(!config().openInWindow());
}

MnemixModeController::~MnemixModeController() {
    d->applicationFilter.reset();
    *d->alive = false;
    for (auto& connection : d->subscribers) disconnect(connection);
    if (d->framePlayer) d->framePlayer->setDelegate(nullptr);
    if (d->slider) d->slider->delegate = nullptr;
    if (d->intervals) d->intervals->delegate = nullptr;
    if (d->rangeLabel) d->rangeLabel->delegate = nullptr;
    if (d->view) d->view->setDelegate(nullptr);
    if (d->window) d->window->setContentViewController(nullptr);
}

AppConfig& MnemixModeController::config() const {
    return services_.config ? *services_.config : AppConfig::shared();
}

DockModeManager& MnemixModeController::dock() const {
    return services_.dock ? *services_.dock : DockModeManager::shared();
}

QWidget* MnemixModeController::mnemixWindow() const {
    return d->window;
}

void MnemixModeController::setMnemixWindow(QWidget* window) {
    auto* timelineWindow = qobject_cast<MnemixModeWindow*>(window);
    d->window = timelineWindow;
    d->windowObject = timelineWindow;
    if (!timelineWindow) return;
    timelineWindow->setContentViewController(d.get());
    timelineWindow->setContentView(view());
    // Hiding the window by any path is the view's disappearance.
    timelineWindow->installEventFilter(this);
}

QWidget* MnemixModeController::view() {
    if (!d->view) loadView();
    return d->view;
}

bool MnemixModeController::isViewLoaded() const {
    return d->view != nullptr;
}

FramePlayer* MnemixModeController::framePlayer() const {
    return d->framePlayer;
}

mnemix::FrameReader& MnemixModeController::frameReader() {
    if (services_.frameReader)
        if (auto* reader = services_.frameReader()) return *reader;
    return sharedFrameReader();
}

bool MnemixModeController::stateResetPending() const {
    return d->stateResetPending;
}

const std::vector<QRectF>& MnemixModeController::screens() const {
    return d->screens.screens();
}

int MnemixModeController::currentScreen() const {
    return d->screens.current();
}

void MnemixModeController::setScreens(std::vector<QRectF> screens) {
    d->screens.set(std::move(screens));
}

QRectF MnemixModeController::screensBoundingRect() const {
    return d->screens.boundingRect();
}

QRectF MnemixModeController::currentScreenDisplayRect() const {
    return RecordedScreens{screens(), currentScreen(), screensBoundingRect()}.currentScreenDisplayRect(
        d->framePlayer);
}

std::optional<QImage> MnemixModeController::currentScreenImage() const {
    const auto shown = d->framePlayer ? d->framePlayer->getCurrentImageAndCMTime() : std::nullopt;
    return RecordedScreens{screens(), currentScreen(), screensBoundingRect()}.currentScreenImage(
        shown ? std::optional(shown->first) : std::nullopt);
}

QRectF MnemixModeController::recordedScreenRect(const QRectF& screenRect) const {
    return RecordedScreens{screens(), currentScreen(), screensBoundingRect()}.recordedScreenRect(
        screenRect, d->framePlayer);
}

void MnemixModeController::setCloseButtonShown(bool shown) {
    if (d->closeButton) d->closeButton->setVisible(shown);
}

bool MnemixModeController::selectScreen(int index) {
    return d->screens.select(index);
}

void MnemixModeController::updateSmallScreenView() {
    d->screens.updateMap();
}

void MnemixModeController::toggleScreen(QPointF at, SmallScreenView* in) {
    d->screens.toggle(at, in);
}

FrameDetailsServices MnemixModeController::frameDetailsServices() {
    FrameDetailsServices s;
    if (services_.spaceDatabase) {
        auto spaceDatabase = services_.spaceDatabase();
        if (spaceDatabase)
            s.activeSpace = [spaceDatabase](Date at) { return fetchActiveSpace(spaceDatabase, at); };
    }
    QPointer<MnemixModeController> self = this;
    s.setFilter = [self](std::vector<DateRange> ranges, std::string description) {
        if (self) self->setFilter(std::move(ranges), std::move(description));
    };
    s.selectSpace = [self](const std::string& id, std::function<bool()> stillShown) {
        QTimer::singleShot(0, self, [self, id, stillShown = std::move(stillShown)] {
            if (!self || !self->d->filterController) return;
            self->d->filterController->reloadSpaceSection(
                [id, stillShown](MnemixFilterSpaceController& space) {
                    if (stillShown()) space.selectSpace(id);
                });
        });
    };
    s.hide = [self] {
        if (!self) return;
        self->config().setShowFrameInfo(!self->config().showFrameInfo());
        self->setFrameDetailsVisible(self->config().showFrameInfo());
    };
    return s;
}

// --- Launch and presentations ----------------------------------------------

void MnemixModeController::launch(bool inWindow, const MnemixMode& mode, bool activate) {
    if (!firstLaunch_) firstLaunch_ = true;
    // The application the user came from gets the focus back at quit.
    if (auto other = services_.otherAppWindow()) lastActiveApp_ = *other;
    const bool resetPending = stateResetPending();
    emit mnemixModeWillLaunch();
    mode_ = mode;

    // A group: the did-launch notice waits for the window and the refresh's
    // start. Entering before the first leave keeps it from firing early.
    auto pending = std::make_shared<int>(1);
    std::weak_ptr<bool> alive = d->alive;
    auto leave = [this, pending, alive] {
        if (--*pending > 0) return;
        QTimer::singleShot(0, this, [this, alive] {
            if (alive.lock()) emit mnemixModeDidLaunch();
        });
    };

    bool refresh = activate;
    const auto present = [this, inWindow, activate, pending, leave, alive] {
        if (inWindow) {
            if (!activate) {
                showWindow(true, true, false);
            } else {
                ++*pending;
                if (dockRetained_) {
                    showWindow(true, true, true);
                    leave();
                } else {
                    retainDock([this, leave, alive] {
                        if (!alive.lock()) return;
                        showWindow(true, true, true);
                        leave();
                    });
                }
            }
        } else {
            if (services_.activateApp) services_.activateApp();
            showWindow(false, true, activate);
        }
    };
    // A launch that starts afresh flushes the recorder and goes to its newest
    // frame. Shown before that, the window would show an empty timeline (a
    // first start) or the newest frame read before (one from before a
    // restart): it waits for the frames, a bounded while.
    const bool startsAfresh = refresh && !resetPending && mode_.asRegular() && !mode_.asRegular()->seek &&
                              !spacesFilter_ && (!d->window || d->window->isHidden());
    if (!startsAfresh) present();
    if (refresh) {
        ++*pending;
        const auto refreshNow = [this, inWindow, resetPending, leave, alive, startsAfresh, present, pending] {
            if (!alive.lock()) return;
            if (startsAfresh) {
                ++*pending;
                auto shown = std::make_shared<bool>(false);
                const auto once = [present, leave, shown] {
                    if (std::exchange(*shown, true)) return;
                    present();
                    leave();
                };
                d->framesLoaded.push_back(once);
                d->newestFramesTimer = services_.timers([this, alive] {
                    if (!alive.lock()) return;
                    for (auto& run : std::exchange(d->framesLoaded, {})) run();
                });
                d->newestFramesTimer->start(newestFramesWait);
            }
            reload(inWindow, !resetPending);
            leave();
        };
        // A reopen stands on the frame it left: that frame is painted first,
        // as the refresh of the activity strip (a read of the activity table
        // and its layout) takes a few display frames.
        const bool keepsItsFrame = resetPending && mode_.asRegular() && !mode_.asRegular()->seek;
        if (keepsItsFrame && d->framePlayer && d->window && d->window->isVisible())
            new AfterPaint(d->framePlayer, firstPaintWaitMs, refreshNow);
        else
            QTimer::singleShot(0, this, refreshNow);
    }
    leave();
}

void MnemixModeController::retainDock(std::function<void()> onRetained) {
    auto& manager = dock();
    manager.onRetainFinished = std::move(onRetained);
    ++manager.retainCount;
    manager.update();
    manager.activateApp = true;
    dockRetained_ = true;
}

void MnemixModeController::releaseDock() {
    auto& manager = dock();
    if (dockRetained_) {
        --manager.retainCount;
        manager.update();
        dockRetained_ = false;
    } else {
        manager.update();
    }
}

void MnemixModeController::showWindow(bool inWindow, bool show, bool activate) {
    view();
    if (show && d->window) {
        d->window->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
        if (d->window->isHidden()) viewWillAppear();
        const bool wasHidden = d->window->isHidden();
        d->window->show();
        d->window->raise();
        if (activate) d->window->activateWindow();
        // The app's other windows are levelled again on the new screen.
        if (QWindow* handle = d->window->windowHandle())
            connect(handle, &QWindow::screenChanged, this, &MnemixModeController::adjustLevelOfOtherWindows,
                    Qt::UniqueConnection);
        if (wasHidden) viewDidAppear();
    }
    if (const auto* window = mode_.asWindow())
        fitToRecordedWindow(window->frame.size());
    else if (inWindow)
        enterWindowed();
    else
        enterFullScreen();
    applyModeToControls();
    // Made at start-up, the view showed the newest frame out of sight.
    if (!show) releasePlayersWhileHidden();
    // The window stays dark whatever the desktop's theme: its palette is
    // its own (the window's black background).
}

void MnemixModeController::enterFullScreen() {
    d->placement.enterFullScreen();
}

void MnemixModeController::fitToRecordedWindow(QSizeF size) {
    d->placement.fitToRecordedWindow(size);
}

void MnemixModeController::enterWindowed() {
    d->placement.enterWindowed();
}

void MnemixModeController::adjustLevelOfOtherWindows() {
    d->placement.adjustLevelOfOtherWindows();
}

void MnemixModeController::adjustLevel(QWidget* window) {
    d->placement.adjustLevel(window);
}

bool MnemixModeController::isFullscreen() const {
    return d->placement.isFullscreen();
}

void MnemixModeController::toggleFullscreen(bool) {
    if (mode_.kind() == MnemixMode::Kind::window) return;
    config().setOpenInWindow(isFullscreen());
    isFullscreenTransition_ = true;
    std::weak_ptr<bool> alive = d->alive;
    auto toWindowed = [this, alive] {
        if (!alive.lock()) return;
        enterWindowed();
        if (d->window) {
            d->window->show();
            d->window->raise();
            d->window->activateWindow();
        }
        isFullscreenTransition_ = false;
    };
    if (isFullscreen()) {
        d->placement.setFullscreen(false);
        if (dockRetained_)
            toWindowed();
        else
            retainDock(toWindowed);
    } else {
        d->placement.setFullscreen(true);
        releaseDock();
        if (services_.activateApp) services_.activateApp();
        QTimer::singleShot(0, this, [this, alive] {
            if (!alive.lock()) return;
            enterFullScreen();
            isFullscreenTransition_ = false;
        });
    }
}

void MnemixModeController::applyModeToControls() {
    switch (mode_.kind()) {
        case MnemixMode::Kind::playback:
            showControls();
            break;
        case MnemixMode::Kind::window:
            showControls();
            if (d->intervals && d->intervals->isViewLoaded()) d->intervals->view()->hide();
            break;
        case MnemixMode::Kind::regular:
        case MnemixMode::Kind::filtered:
            if (d->controlsHidden())
                hideControls(false);
            else
                showControls();
            break;
    }
    if (d->screenshotDimView) d->screenshotDimView->hide();
}

void MnemixModeController::showControls() {
    if (!d->view) return;
    removeShowControlsHint();
    for (QWidget* control : std::initializer_list<QWidget*>{
             d->slider, d->intervals ? d->intervals->view() : nullptr, d->rangeLabel, d->searchButton,
             d->locationButton, d->settingsButton, d->xRayButton, d->taggingButton})
        if (control) control->show();
    currentCallChanged();
    if (const auto& hints = d->layout.topHints(); !hints.empty() && hints.back()) hints.back()->show();
    if (d->frameDetails) d->frameDetails->applyVisibility();
    layoutControls(config().simplifiedTimeline());
    layoutView();
    updateSmallScreenView();
}

void MnemixModeController::hideControls(bool removeHint) {
    if (!d->view) return;
    for (QWidget* control :
         std::initializer_list<QWidget*>{d->slider, d->intervals ? d->intervals->view() : nullptr,
                                         d->rangeLabel, d->searchButton, d->locationButton, d->settingsButton,
                                         d->xRayButton, d->taggingButton, d->videoCallButton, d->searchHint})
        if (control) control->hide();
    if (const auto& hints = d->layout.topHints(); !hints.empty() && hints.back()) hints.back()->hide();
    d->screens.hideMap();
    if (d->frameDetails) d->frameDetails->hide();
    if (removeHint) d->layout.removeHideControlsHint();
    if (removeHint)
        removeShowControlsHint();
    else
        d->layout.showShowControlsHint();
}

void MnemixModeController::removeShowControlsHint() {
    d->layout.removeShowControlsHint();
}

// --- Refresh per mode --------------------------------------------------------

void MnemixModeController::reload(bool inWindow, bool resetState) {
    switch (mode_.kind()) {
        case MnemixMode::Kind::filtered: {
            std::vector<DateRange> ranges;
            for (const auto& range : mode_.asFiltered()->ranges)
                ranges.push_back({range.lowerBound, range.upperBound});
            setFilter(std::move(ranges), mode_.asFiltered()->description);
            refreshFromRecorder();
            break;
        }
        case MnemixMode::Kind::window:
            clearSearchAndFilters();
            refreshFromRecorder();
            break;
        case MnemixMode::Kind::playback: {
            clearSearchAndFilters();
            reloadFrameCollection();
            const Date since = mode_.asPlayback()->since;
            const QDate day = QDateTime::fromMSecsSinceEpoch(
                                  static_cast<qint64>(std::llround(since.timeIntervalSince1970() * 1000.0)))
                                  .date();
            showOverviewHint("Your day's Capture for " + QLocale().toString(day, QLocale::LongFormat));
            if (d->intervals) d->intervals->selectInterval(0);
            if (d->framePlayer) d->framePlayer->seekToStart();
            setSpeed(PlayerSpeed::fastPlay32x);
            break;
        }
        case MnemixMode::Kind::regular:
            if (const auto seek = mode_.asRegular()->seek) {
                setIntervalsBounds();
                clearSearchAndFilters();
                reloadFrames(*seek);
            } else {
                setIntervalsBounds();
                if (resetState) {
                    clearSearchAndFilters();
                    reloadFrames();
                } else {
                    refreshFromRecorder();
                }
            }
            break;
    }
    d->layout.removeSwipeHint();
    if (config().showUserScrolls()) showSwipeHint();
    pausedOnOpen_ = false;
    if (!inWindow) pauseCaptureWhileOpen();
    trackAnalyticsEvent("didEnterMnemixMode");
    trackAnalyticsEvent("Open Mnemix");
}

void MnemixModeController::refreshFromRecorder() {
    mnemix::printLine("REFREH START");
    ++loadingTasks_;
    updateLoadingHint();
    std::weak_ptr<bool> alive = d->alive;
    frameReader().updateFromRecorder(false, false, [this, alive] {
        if (!alive.lock()) return;
        --loadingTasks_;
        updateLoadingHint();
        mnemix::printLine("REFRESH FINISHED UPDATING FROM RECORDER");
    });
}

void MnemixModeController::pauseCaptureWhileOpen() {
    if (services_.isAudioRecording()) return;
    const auto& link = *services_.recorder;
    if (!link.isRunning) return;
    std::weak_ptr<bool> alive = d->alive;
    // The reply may come on the link's thread: the state it changes is the
    // main thread's. Only a running recorder is stopped and later started
    // again; one that was idle (storage full, no permission) stays idle.
    link.isRunning([this, alive](bool running) {
        mnemix::runOnMain([this, alive, running] {
            if (!alive.lock() || !running) return;
            pausedOnOpen_ = true;
            if (services_.recorder->stop) services_.recorder->stop();
        });
    });
}

// --- Quit and lifecycle --------------------------------------------------------

void MnemixModeController::quit() {
    if (!d->window || !d->window->isVisible()) return;
    trackAnalyticsEvent("didExitMnemixMode");
    if (d->framePlayer) d->framePlayer->pause();
    if (services_.pauseCallPlayback) services_.pauseCallPlayback();
    d->window->hide();
    adjustLevelOfOtherWindows();
    d->layout.hideOverviewHint();
    closeDatePicker();
    if (config().xRayEnabled()) {
        config().setXRayEnabled(false);
        if (d->xRayButton) d->xRayButton->setOn(false);
        scheduleFrameWindowOverlayUpdate();
        scheduleOCRSelectViewUpdate();
    }
    releaseDock();
    std::weak_ptr<bool> alive = d->alive;
    QTimer::singleShot(0, this, [this, alive] {
        if (!alive.lock() || !lastActiveApp_) return;
        // Only once no window of the app would keep the focus; a floating
        // button never takes it.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = window->windowType();
            if (window->isVisible() && !window->testAttribute(Qt::WA_ShowWithoutActivating) &&
                !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) && type != Qt::Popup &&
                type != Qt::ToolTip && type != Qt::SplashScreen)
                return;
        }
        services_.activateWindow(*std::exchange(lastActiveApp_, std::nullopt));
    });
    emit mnemixModeDidQuit();
}

bool MnemixModeController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == d->windowObject && event->type() == QEvent::Hide && !event->spontaneous())
        viewDidDisappear();
    if (watched == d->viewObject &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        layoutView();
    // The window was resized: the knob keeps its place on the new length
    // and the moment preview, placed for the old one, goes.
    if (watched == d->viewObject && event->type() == QEvent::Resize) {
        if (d->slider) d->slider->setKnobPosition(d->slider->knobView()->position);
        if (d->tagPreview) d->tagPreview->hide();
    }

    return QObject::eventFilter(watched, event);
}

bool MnemixModeController::handleKeyDown(QKeyEvent* event) {
    return d->keys.handle(event);
}

void MnemixModeController::toggleCheatSheet() {
    if (!services_.cheatSheet) return;
    view();
    if (!d->cheatSheet) {
        d->cheatSheet = services_.cheatSheet(d->view);
        d->cheatSheet->hide();
    }
    d->cheatSheet->setVisible(d->cheatSheet->isHidden());
    if (d->cheatSheet->isVisible()) d->cheatSheet->raise();
}

bool MnemixModeController::controlsHidden() const {
    return d->controlsHidden();
}

std::optional<int> MnemixModeController::neighbouringMoment(bool forward) const {
    return d->moments.neighbouring(forward);
}

void MnemixModeController::showContextMenu(QPoint globalPosition) {
    d->contextMenu.show(globalPosition);
}

void MnemixModeController::frameExtension(int tag) {
    d->contextMenu.frameExtension(tag);
}

void MnemixModeController::copyFrame() {
    d->contextMenu.copyFrame();
}

void MnemixModeController::copyTimestamp() {
    d->contextMenu.copyTimestamp();
}

void MnemixModeController::appDidResignActive() {
    std::weak_ptr<bool> alive = d->alive;
    d->resignTimer = services_.timers([this, alive] {
        if (!alive.lock()) return;
        if (d->window && d->window->isVisible() && isFullscreen() && !isFullscreenTransition_) quit();
    });
    d->resignTimer->start(0.5);
}

void MnemixModeController::appWillBecomeActive() {
    d->resignTimer.reset();
}

void MnemixModeController::cancelOrClose() {
    if (d->filterPanelVisible) {
        d->search.setFilterPanelVisible(false);
        return;
    }
    closeButtonAction();
}

void MnemixModeController::closeButtonAction() {
    // An active X-Ray outline goes first; while X-Ray cannot be used (a
    // search or the filter panel in the way) the key does nothing.
    if (d->annotations.windowOverlayActive()) {
        const bool enabled = config().xRayEnabled() && !d->filterPanelVisible &&
                             !(d->searchController && d->searchController->isActive());
        if (enabled) {
            d->annotations.deactivateWindowOverlay();
            scheduleOCRSelectViewUpdate();
        }
        return;
    }
    toggleAsLauncher();
}

void MnemixModeController::toggleAsLauncher() {
    if (d->window && d->window->isVisible())
        quit();
    else
        launch(config().openInWindow(), MnemixMode::regular(), true);
}

bool MnemixModeController::windowShouldClose() {
    // The window is kept; the timeline only hides it.
    toggleAsLauncher();
    return false;
}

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
        services_.locationPanelToggled();
        return;
    }
    if (!services_.locationPanel || !d->locationButton) return;
    QPointer<MultiStateButton> button = d->locationButton;
    d->locationPopup = showPopover(d->locationButton, services_.locationPanel, this, [button] {
        if (button) button->setOn(false);
    });
    d->locationButton->setOn(true);
    services_.locationPanelToggled();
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
        button->setFixedSize(int(toolbarSide), int(toolbarSide));
    } else {
        button->setHoverImage(std::nullopt);
        button->setOnImage(std::nullopt);
        button->setOn(false);
        button->setCapsuleGradient(std::pair{QColor(104, 137, 255), QColor(255, 104, 186)});
        // Backward speeds are negative, their image before the factor;
        // forward ones after it.
        const bool forward = playsForward(speed);
        button->setNormalImage(toolbarImage(forward ? "play_forward" : "play_backward"));
        button->setImageTrailing(forward);
        button->setText(QString::number(std::abs(mnemix::rawValue(speed))) + QLatin1Char('x'));
        button->setTitleColor(QColor(59, 54, 63));
        button->setFixedSize(std::max(int(toolbarSide), button->sizeHint().width() + 12), int(toolbarSide));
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
    picker->setDate(frame ? frameDate(*frame) : Date::now());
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

void MnemixModeController::viewWillAppear() {
    if (d->stateResetTimer) d->stateResetTimer->stop();
    d->stateResetPending = false;
    // The frame the hidden timeline gave up, decoded again where it stands
    // (a replay keeps its speed).
    if (std::exchange(d->playersReleased, false) && d->framePlayer)
        d->framePlayer->showFrame(d->framePlayer->frameIndex());
    // The controller's view takes the keyboard.
    if (d->window) d->window->makeFirstResponder(nullptr);
    if (d->performanceMonitor) d->performanceMonitor->setVisible(config().performanceMonitorVisible());
    // The X-Ray panel that the text selection opens stays above the timeline.
    OCRWindowController::shared().setParentWindow(d->window);
}

void MnemixModeController::viewDidAppear() {
    d->live.start(this);
}

void MnemixModeController::viewDidDisappear() {
    if (isFullscreenTransition_) return;
    OCRWindowController::shared().close();
    if (services_.orderOutCallWindow) services_.orderOutCallWindow();
    d->live.stop();
    mnemix::printLine("VIEW DID DISAPPEAR");
    mnemix::printLine(std::string("PAUSED ON OPEN: ") + (pausedOnOpen_ ? "true" : "false"));
    releasePlayersWhileHidden();
    // The decoders just went, on their own threads: what they held goes back
    // to the system once they ended, while nobody looks at the timeline.
    QTimer::singleShot(freedMemoryDelayMs, this, [] { mnemix::returnFreedMemory(); });
    if (pausedOnOpen_ && !config().recordingPaused() && services_.recorder->start)
        services_.recorder->start();
    std::weak_ptr<bool> alive = d->alive;
    d->stateResetTimer = services_.timers([this, alive] {
        if (!alive.lock()) return;
        d->stateResetPending = false;
        clearSearchAndFilters();
        reloadFrames();
    });
    d->stateResetTimer->start(stateResetInterval);
    d->stateResetPending = true;
}

void MnemixModeController::releasePlayersWhileHidden() {
    if (!d->framePlayer || !d->window || !d->window->isHidden()) return;
    d->framePlayer->releasePlayers();
    d->playersReleased = true;
}

void MnemixModeController::updateOnTimer() {
    d->live.tick();
}

void MnemixModeController::seekToProgress(double fraction) {
    d->live.seekToProgress(fraction);
}

QString MnemixModeController::dateLabel(int index) const {
    return d->live.dateLabel(index);
}

std::int64_t MnemixModeController::lastNotificationPos() const {
    return d->live.lastNotificationPos();
}

// --- Moments and frame annotations ---------------------------------------------

const std::vector<TimelineMoment>& MnemixModeController::moments() const {
    return d->moments.moments();
}

void MnemixModeController::updateMoments() {
    d->moments.update();
}

void MnemixModeController::updateSliderMarks() {
    d->moments.updateSliderMarks();
}

void MnemixModeController::showMomentPreview(int index, double position) {
    d->moments.showPreview(index, position);
}

void MnemixModeController::openMoment(int index) {
    const TimelineMoment* opened = d->moments.at(index);
    if (!opened || !d->framePlayer) return;
    const TimelineMoment& moment = *opened;
    // Read before the seek, which may build the moments anew.
    const bool call = moment.type == mnemix::TagType::call || moment.type == mnemix::TagType::audio;
    d->framePlayer->pauseAndSeek(moment.frameIndex);
    d->annotations.switchToSnapshotScreen();
    if (call && !config().callDetailsEnabled()) toggleVideoCall();
}

std::optional<Date> MnemixModeController::currentFrameDate() {
    if (firstLaunch_.value_or(false)) {
        firstLaunch_ = false;
        return std::nullopt;
    }
    if (!d->framePlayer) return std::nullopt;
    if (const auto frame = d->framePlayer->currentFrame()) return frameDate(*frame);
    return std::nullopt;
}

void MnemixModeController::frameDidChange(Date date) {
    d->annotations.frameDidChange(date);
}

// --- Zoom and span navigation -------------------------------------------------

ZoomLevel MnemixModeController::zoomLevel() const {
    return d->intervals ? d->intervals->zoomLevel() : ZoomLevel::day;
}

void MnemixModeController::setZoomLevel(ZoomLevel zoomLevel) {
    if (d->intervals) d->intervals->setZoomLevel(zoomLevel);
}

void MnemixModeController::zoomIn() {
    if (!d->intervals || zoomLevel() == ZoomLevel::day) return;
    d->intervals->setZoomLevel(static_cast<ZoomLevel>(static_cast<int>(zoomLevel()) - 1));
}

void MnemixModeController::zoomOut() {
    if (!d->intervals || zoomLevel() == ZoomLevel::year) return;
    d->intervals->setZoomLevel(static_cast<ZoomLevel>(static_cast<int>(zoomLevel()) + 1));
}

void MnemixModeController::updateZoomButtons() {
    if (!d->rangeLabel) return;
    d->rangeLabel->zoomInButton()->setEnabled(zoomLevel() != ZoomLevel::day);
    d->rangeLabel->zoomOutButton()->setEnabled(zoomLevel() != ZoomLevel::year);
}

QString MnemixModeController::rangeLabelText(ZoomLevel zoomLevel, mnemix::HalfOpenDateRange span) {
    const QLocale locale;
    const QDate start = localDateTime(span.lowerBound).date();
    switch (zoomLevel) {
        case ZoomLevel::day:
            return locale.toString(start, QLocale::LongFormat);
        case ZoomLevel::week: {
            // The user's calendar numbers the weeks, as it cut the strip into
            // them (US: from Sunday, week 1 holds 1 January; ISO differs).
            // Number and year are both the first day's: the week from 30
            // December 2024 is "Week 1, 2024".
            using mnemix::CalendarComponent;
            const int week = mnemix::component(span.lowerBound, CalendarComponent::weekOfYear);
            const int year = mnemix::component(span.lowerBound, CalendarComponent::year);
            return QStringLiteral("Week %1, %2").arg(week).arg(year);
        }
        case ZoomLevel::month: {
            const QDate middle = localDateTime(midpoint(span)).date();
            return locale.standaloneMonthName(middle.month(), QLocale::LongFormat) + QLatin1Char(' ') +
                   QString::number(middle.year());
        }
        case ZoomLevel::year:
            return QString::number(start.year());
    }
    return {};
}

void MnemixModeController::updateRangeLabel(mnemix::HalfOpenDateRange span) {
    if (!d->rangeLabel) return;
    d->rangeLabel->labelButton()->setText(rangeLabelText(zoomLevel(), span));
    d->rangeLabel->resize(d->rangeLabel->sizeHint());
    layoutView();
}

void MnemixModeController::updateRangeButtons(mnemix::HalfOpenDateRange span) {
    if (!d->rangeLabel || !d->intervals) return;
    const auto& bar = *d->intervals;
    d->rangeLabel->leftButton()->setEnabled(bar.calendarRangeStart() < span.lowerBound);
    const Date last = bar.intervalCount() > 0 ? bar.interval(bar.intervalCount() - 1).range.upperBound
                                              : bar.range().upperBound;
    d->rangeLabel->rightButton()->setEnabled(last > span.upperBound);
}

void MnemixModeController::intervalsDidScroll(mnemix::HalfOpenDateRange span, bool onlyPendingFilter) {
    if (onlyPendingFilter && !needApplyFilter_) return;
    updateRangeLabel(span);
    updateRangeButtons(span);
    switch (zoomLevel()) {
        case ZoomLevel::year:
            return;
        case ZoomLevel::day:
        case ZoomLevel::week:
            configurePlayer({span.lowerBound, span.upperBound});
            return;
        case ZoomLevel::month: {
            // The calendar month around the middle of the visible span.
            const Date middle = midpoint(span);
            configurePlayer({mnemix::startOfMonth(middle), mnemix::endOfMonth(middle)});
            return;
        }
    }
}

void MnemixModeController::intervalsDidSelect(mnemix::HalfOpenDateRange range) {
    if (zoomLevel() == ZoomLevel::year) {
        configurePlayer({range.lowerBound, range.upperBound});
        return;
    }
    if (d->window && d->window->isVisible() && d->framePlayer)
        d->framePlayer->seekTo(std::pair{range.lowerBound, range.upperBound});
}

void MnemixModeController::pageIntervals(int by) {
    if (!d->intervals) return;
    MnemixIntervalsController* bar = d->intervals.get();
    // Forward selects the page's first interval, back its last.
    bar->scrollIntervals(by, true, [bar, forward = by > 0](bool scrolled, int first, int last) {
        if (scrolled) bar->selectInterval(forward ? first : last);
    });
}

void MnemixModeController::requestNextSegment() {
    if (!d->intervals) return;
    if (zoomLevel() == ZoomLevel::year) {
        d->intervals->selectNextInterval();
        return;
    }
    pageIntervals(1);
}

void MnemixModeController::requestPreviousSegment() {
    if (!d->intervals) return;
    if (zoomLevel() != ZoomLevel::year) {
        pageIntervals(-1);
        return;
    }
    if (selectPreviousIntervalAtEnd() && d->framePlayer) d->framePlayer->seekToEnd();
}

bool MnemixModeController::selectPreviousIntervalAtEnd() {
    const auto selected = d->intervals->selectedRange();
    if (!selected) return false;
    const auto index = d->intervals->intervalIndex(selected->lowerBound);
    if (!index || *index <= 0) return false;
    d->intervals->selectInterval(*index - 1);
    return true;
}

void MnemixModeController::didFinishPlayback(PlayerSpeed speed) {
    if (!d->intervals || !d->framePlayer) return;
    bool moved = false;
    if (playsForward(speed)) {
        moved = d->intervals->selectNextInterval();
    } else if (selectPreviousIntervalAtEnd()) {
        d->framePlayer->seekToEnd();
        moved = true;
    }
    if (moved) {
        d->framePlayer->setSpeed(speed);
        return;
    }
    // A played-back span ends the timeline; the other modes stop.
    if (mode_.kind() == MnemixMode::Kind::playback) quit();
}

// --- Frames and the player's span ----------------------------------------------

void MnemixModeController::seek(Date to, FramePlayer::Positioning position) {
    lightWeightSeek_ = true;
    needConfigurePlayer_ = true;
    if (d->intervals) d->intervals->selectInterval(to);
    if (needConfigurePlayer_) configurePlayer(playerRange_);
    if (d->window && d->window->isVisible() && d->framePlayer) d->framePlayer->seekTo(cmTimeOf(to), position);
    lightWeightSeek_ = false;
}

void MnemixModeController::configurePlayer(DateRange range) {
    if (range == playerRange_ && loadingTasks_ == 0 && lightWeightSeek_) {
        needConfigurePlayer_ = false;
        return;
    }
    const DateRange old = playerRange_;
    playerRange_ = range;
    if (d->slider) d->slider->scale()->setMarks({});

    DateRange span = range;
    if (filter_ && !filter_->empty()) {
        span.lowerBound = std::max(range.lowerBound, filter_->front().lowerBound);
        span.upperBound = std::min(range.upperBound, filter_->back().upperBound);
        if (span.upperBound < span.lowerBound) {
            const Date epoch = Date::fromTimeIntervalSince1970(0);
            span = {epoch, epoch};
        }
    }
    if (d->framePlayer) {
        const FrameCollection shown = frameCollection_.filteredByClosedRange(span)
                                          .filteredByClosedRanges(spacesFilter_)
                                          .filteredByClosedRanges(filter_)
                                          .filteredByClosedRanges(searchResults_);
        d->framePlayer->setAllFrames(shown.frames());
    }
    needApplyFilter_ = false;
    needUpdate_ = true;
    const bool yearZoom = d->intervals && d->intervals->zoomLevel() == ZoomLevel::year;
    const double gap = old.lowerBound.timeIntervalSince(range.upperBound);
    if (!yearZoom && gap >= 0 && gap <= 0.0011 && d->framePlayer) d->framePlayer->seekToEnd();
    updateSpaces();
    needConfigurePlayer_ = false;
    updateMoments();
    if (services_.reloadCalls) services_.reloadCalls();
}

void MnemixModeController::updateSpaces() {
    // The desktop-space panel and its database come with the desktop-space
    // integration; without them the list is empty and goes nowhere.
    auto pool = services_.spaceDatabase ? services_.spaceDatabase() : nullptr;
    spaces_ = readSpaceActivationTimes(pool);
    if (d->spaces) {
        d->spaces->setSpaces(spaces_);
        d->spaces->spacesView()->setVisible(!spaces_.empty() && !d->controlsHidden());
        layoutView();
    }
}

void MnemixModeController::reloadFrameCollection() {
    const auto& frames = frameReader().currentResult().frames;
    switch (mode_.kind()) {
        case MnemixMode::Kind::playback:
            frameCollection_ = FrameCollection(mode_.asPlayback()->frames);
            break;
        case MnemixMode::Kind::filtered:
            frameCollection_ = FrameCollection(frames);
            break;
        case MnemixMode::Kind::window:
            frameCollection_ = FrameCollection(frames).filteredByRanges(mode_.asWindow()->ranges);
            break;
        case MnemixMode::Kind::regular:
            frameCollection_ = FrameCollection(frames);
            if (const auto seekDate = mode_.asRegular()->seek) {
                needConfigurePlayer_ = true;
                if (d->intervals) d->intervals->selectInterval(*seekDate);
                if (needConfigurePlayer_) configurePlayer(playerRange_);
                if (d->window && d->window->isVisible() && d->framePlayer)
                    d->framePlayer->seekTo(cmTimeOf(*seekDate), FramePlayer::Positioning::closest);
                mode_ = MnemixMode::regular();
            }
            break;
    }
    needConfigurePlayer_ = true;
    setIntervalsBounds();
    if (needConfigurePlayer_) configurePlayer(playerRange_);
    // The filter panel's date range is the recorded span.
    if (const auto span = frameCollection_.dateRange(); span && d->filterController)
        d->filterController->setDefaultRange(*span);
}

void MnemixModeController::setIntervalsBounds() {
    if (!d->intervals) return;
    if (const auto* playback = mode_.asPlayback()) {
        const QDateTime since = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(std::llround(playback->since.timeIntervalSince1970() * 1000.0)));
        const QDateTime nextDay(since.date().addDays(1), QTime(0, 0));
        d->intervals->setRange(playback->since,
                               Date::fromTimeIntervalSince1970(nextDay.toMSecsSinceEpoch() / 1000.0));
        return;
    }
    if (const auto range = frameCollection_.dateRange())
        d->intervals->setRange(range->lowerBound, Date::now());
}

void MnemixModeController::reloadFrames(std::optional<Date> seekTo) {
    if (searchResults_ || filter_ || spacesFilter_) return;
    ++loadingTasks_;
    updateLoadingHint();
    std::weak_ptr<bool> alive = d->alive;
    frameReader().updateFromRecorder(true, true, [this, alive, seekTo] {
        if (!alive.lock()) return;
        if (d->intervals && d->intervals->zoomLevel() != ZoomLevel::day)
            d->intervals->setZoomLevel(ZoomLevel::day);
        needConfigurePlayer_ = true;
        if (d->intervals) d->intervals->selectInterval(seekTo.value_or(Date::now()));
        if (needConfigurePlayer_) configurePlayer(playerRange_);
        if (!seekTo) {
            if (d->framePlayer) d->framePlayer->seekToEnd();
        } else if (d->window && d->window->isVisible() && d->framePlayer) {
            d->framePlayer->seekTo(cmTimeOf(*seekTo), FramePlayer::Positioning::closest);
        }
        --loadingTasks_;
        updateLoadingHint();
        // Hidden with no launch waiting (the reset after a long close): the
        // frame is decoded when the timeline shows.
        if (d->window && d->window->isHidden() && d->framesLoaded.empty()) {
            releasePlayersWhileHidden();
        } else if (d->framePlayer) {
            d->framePlayer->reloadPlayerCache();
            d->playersReleased = false;
        }
        if (d->newestFramesTimer) d->newestFramesTimer->stop();
        for (auto& run : std::exchange(d->framesLoaded, {})) run();
    });
}

void MnemixModeController::setSpeed(PlayerSpeed speed) {
    if (speed != PlayerSpeed::paused && services_.pauseCallPlayback) services_.pauseCallPlayback();
    if (d->framePlayer) d->framePlayer->setSpeed(speed);
}

void MnemixModeController::clearSearchAndFilters() {
    d->search.clearAll();
}

void MnemixModeController::setFilter(std::vector<DateRange> ranges, std::string description) {
    d->search.setFilter(std::move(ranges), std::move(description));
}

void MnemixModeController::removeSpaceFilterSection() {
    d->search.removeSpaceSection();
}

// --- The view ------------------------------------------------------------------

namespace {

MultiStateButton* makeToolbarButton(QWidget* parent, const std::string& image, std::function<void()> action,
                                    const char* name) {
    auto* button = new MultiStateButton(toolbarImage(image), toolbarImage(image + "_hover"),
                                        toolbarImage(image + "_on"), std::move(action), parent);
    button->setObjectName(name);
    button->setFixedSize(int(toolbarSide), int(toolbarSide));
    return button;
}

MouseTrackingButton* makeTrackingButton(QWidget* parent, const std::string& image,
                                        const std::string& alternate, const char* name) {
    auto* button = new MouseTrackingButton(parent);
    button->setObjectName(name);
    button->setImage(toolbarImage(image));
    button->setAlternateImage(toolbarImage(alternate));
    button->setHandCursor(false);
    button->setFixedSize(int(toolbarSide), int(toolbarSide));
    button->awakeFromNib();
    return button;
}

}  // namespace

void MnemixModeController::loadView() {
    // 1. The view, with the controller laying out the player.
    auto* view = new MnemixModeView();
    view->setObjectName("mnemixView");
    view->setDelegate(d.get());
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::black);
    view->setPalette(palette);
    d->view = view;
    d->viewObject = view;
    view->installEventFilter(this);

    // 2. The player.
    auto* player = new FramePlayer(view, services_.player);
    player->setObjectName("framePlayer");
    player->setDelegate(d.get());
    player->setFrameReader(&frameReader());
    d->framePlayer = player;

    // 3. The overlays, hidden. The tag and window overlays come with frame
    // annotations.
    d->frameTopWindowOverlay = new FrameTopWindowOverlay(view);
    d->frameTopWindowOverlay->setObjectName("frameTopWindowOverlay");
    d->frameTopWindowOverlay->hide();
    d->frameWindowOverlay = new FrameWindowOverlay(view);
    d->frameWindowOverlay->delegate = d.get();
    d->frameWindowOverlay->hide();
    d->frameWindowOverlay->hoveredAppChanged = [details = &d->frameDetails](const QString& text) {
        if (*details) (*details)->spaceButton->setText(text);
    };
    d->frameDetails = new FrameDetailsController(frameDetailsServices(), view);
    d->frameDetails->topWindowFrame = d->frameTopWindowOverlay;
    d->frameDetails->stayHidden = !config().showFrameInfo();
    d->frameDetails->applyVisibility();
    d->frameTagOverlay = new FrameTagOverlay(view);
    d->frameTagOverlay->setObjectName("frameTagOverlay");
    d->frameTagOverlay->hide();

    // 4. Text selection over the frame.
    d->ocrSelect = new OCRSelectView(view);
    d->ocrSelect->setObjectName("ocrSelectView");
    d->ocrSelect->setDelegate(d.get());
    QPointer<FramePlayer> weakPlayer = player;
    d->ocrSelect->setFrameSource([weakPlayer]() -> std::optional<std::pair<QImage, mnemix::CMTime>> {
        if (!weakPlayer) return std::nullopt;
        return weakPlayer->getCurrentImageAndCMTime();
    });

    // 6. The intervals bar lies below the slider (made first, so it is
    // under it), 5. the slider.
    // Keys and the context menu reach the timeline before its widgets.
    TimelineEventFilter::Host filterHost;
    filterHost.window = [this] { return d->windowObject.data(); };
    filterHost.view = [this] { return d->viewObject.data(); };
    filterHost.tourRunning = [this] { return services_.tourRunning && services_.tourRunning(); };
    filterHost.key = [this](QKeyEvent* event) { return handleKeyDown(event); };
    filterHost.contextMenu = [this](QPoint at) { showContextMenu(at); };
    filterHost.adjustLevel = [this](QWidget* window) { adjustLevel(window); };
    d->applicationFilter = std::make_unique<TimelineEventFilter>(std::move(filterHost));
    d->subscribers.push_back(
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                appWillBecomeActive();
            else
                appDidResignActive();
        }));
    d->intervals = std::make_unique<MnemixIntervalsController>();
    d->intervals->delegate = d.get();
    d->intervals->view()->setParent(view);
    d->intervals->view()->setObjectName("intervalsBar");
    d->slider = new MnemixSliderView(view);
    d->slider->setObjectName("slider");
    d->slider->delegate = d.get();
    // While the knob is dragged, the frame under it shows above it.
    new ScrubPreviewView(d->slider, view, [this](double position) -> std::optional<Date> {
        FramePlayer* player = d->framePlayer;
        if (!player || player->frameCount() == 0) return std::nullopt;
        const int index =
            static_cast<int>(std::round((player->frameCount() - 1) * std::clamp(position, 0.0, 1.0)));
        const auto frame = player->frame(index);
        if (!frame) return std::nullopt;
        return frameDate(*frame);
    });
    // The icon left of the scale and the playback indicator in its place.
    d->sliderController = new MnemixSliderController(d->slider);
    d->sliderController->reloadFrames = [this] { reloadFrames(); };
    // 7. The range label, above the bar; 8. frame details come with frame
    // annotations.
    d->rangeLabel = new MnemixRangeLabelController(view);
    d->rangeLabel->delegate = d.get();
    updateZoomButtons();

    // 9. Search button and the search bar in its place; the filter panel
    // comes with the timeline filters.
    d->searchButton = makeToolbarButton(
        view, "search", [this] { d->search.startSearch(); }, "searchButton");
    d->search.setUpSearchController();
    // 10. The right-hand buttons.
    d->settingsButton = makeToolbarButton(
        view, "settings", [this] { toggleSettings(); }, "settingsButton");
    QFont settingsFont = d->settingsButton->font();
    settingsFont.setPointSize(11);
    settingsFont.setWeight(QFont::DemiBold);
    d->settingsButton->setFont(settingsFont);
    d->locationButton = makeToolbarButton(
        view, "location", [this] { toggleLocation(); }, "locationButton");
    d->taggingButton = makeTrackingButton(view, "tagging", "tagging1", "taggingButton");
    connect(d->taggingButton, &QAbstractButton::clicked, this, [this] { startTaggingFlow(); });
    d->xRayButton = makeToolbarButton(
        view, "xray", [this] { toggleXRay(); }, "xRayButton");
    d->xRayButton->setOn(config().xRayEnabled());
    scheduleFrameWindowOverlayUpdate();
    scheduleOCRSelectViewUpdate();
    d->videoCallButton = makeToolbarButton(
        view, "transcription", [this] { toggleVideoCall(); }, "videoCallButton");
    updateVideoCallButton();
    currentCallChanged();

    // 11. The phone-screenshot preview's dimming view, below the bar.
    auto* dim = new QWidget(view);
    dim->setObjectName("screenshotDimView");
    dim->setAutoFillBackground(true);
    QPalette dimPalette = dim->palette();
    QColor dimColour = QColor::fromRgbF(0.22745098f, 0.8676276f, 0.665713f, 0.75f * 0.2f);
    dimPalette.setColor(QPalette::Window, dimColour);
    dim->setPalette(dimPalette);
    dim->hide();
    dim->stackUnder(d->intervals->view());
    d->screenshotDimView = dim;
    // 12. The phone-screenshot preview over its dimming view.
    d->screenshotPreview = new MnemixScreenshotController(dim, view);

    // 12. The small map of the recorded screens, shown from two screens on.
    auto* map = new SmallScreenView(view);
    map->delegate = d.get();
    map->frameSource = [weakPlayer]() -> std::optional<QImage> {
        return weakPlayer ? weakPlayer->getImage() : std::nullopt;
    };
    d->screens.setMap(map);

    // The active desktop space under the space list, and the preview of
    // the moment under the pointer on the slider.
    d->activeSpaceLabel = new QLabel(view);
    d->activeSpaceLabel->setObjectName("activeSpaceLabel");
    d->activeSpaceLabel->setStyleSheet(
        "color: white; background: rgba(30, 30, 34, 200); border-radius: 8px; padding: 4px 10px;");
    d->activeSpaceLabel->hide();
    d->spaces = new MnemixSpacesController(view);
    d->spaces->spacesView()->setParent(view);
    d->spaces->spacesView()->hide();
    d->spaces->applySpacesFilter = [this](std::vector<DateRange> ranges) {
        d->search.applySpacesFilter(std::move(ranges));
    };
    d->tagPreview =
        new TagPreviewController([this]() -> mnemix::FrameReader& { return frameReader(); }, view);
    d->tagPreview->hide();
    {
        // New tagged moments and phone screenshots renew the marks.
        std::weak_ptr<bool> alive = d->alive;
        const auto renew = [this, alive](const mnemix::Notification&) {
            mnemix::runOnMain([this, alive] {
                if (alive.lock()) updateMoments();
            });
        };
        auto& center = mnemix::NotificationCenter::defaultCenter();
        d->momentObservers.push_back(center.addObserver(newTaggedMomentNotification, renew));
        d->momentObservers.push_back(
            center.addObserver(mnemix::NotificationName::newMobileScreenshot, renew));
    }

    // 13. Search hint, 14. loading hint, 15. performance view.
    d->searchHint = new SearchHintController([this] { clearSearchAndFilters(); }, view);
    d->searchHint->setObjectName("searchHint");
    d->searchHint->hide();
    d->loadingHint = new LoadingHintController(view);
    d->loadingHint->setObjectName("loadingHint");
    updateLoadingHint();
    d->performanceMonitor = new PlaybackPerformanceView(view);
    d->performanceMonitor->setObjectName("performanceMonitor");
    d->performanceMonitor->setVisible(config().performanceMonitorVisible());

    // 17. The close button.
    d->closeButton =
        makeTrackingButton(view, "close_button_icon", "close_button_hovered_icon", "closeButton");
    connect(d->closeButton, &QAbstractButton::clicked, this, [this] {
        if (d->window && d->window->isVisible()) closeButtonAction();
    });

    // 20, 21, 22.
    showHideControlsHint(false);
    layoutControls(config().simplifiedTimeline());
    setFrameDetailsVisible(config().showFrameInfo());
    view->setPlayer(player);

    // After loading: new frames rebuild the collection.
    d->subscribers.push_back(connect(&frameReader(), &mnemix::FrameReader::framesCountDidChange, this,
                                     [this] { reloadFrameCollection(); }));
    reloadFrameCollection();
    layoutView();
}

QRectF MnemixModeController::playerFrame(const QRectF& bounds) {
    std::optional<QRectF> windowFrame;
    if (const auto* window = mode_.asWindow()) windowFrame = window->frame;
    const PlayerPlacement placement = placePlayer(bounds, screens(), windowFrame, currentScreen());
    if (placement.currentScreen != currentScreen()) {
        d->screens.placementChose(placement.currentScreen);
        if (placement.needsLayout && d->view) d->view->setNeedsLayout();
    }
    return placement.frame;
}

void MnemixModeController::layoutView() {
    d->layout.layoutView();
}

void MnemixModeController::layoutControls(bool simplified) {
    d->layout.layoutControls(simplified);
}

void MnemixModeController::setFrameDetailsVisible(bool visible) {
    d->layout.setFrameDetailsVisible(visible);
}

const std::vector<QPointer<HintViewController>>& MnemixModeController::topHints() const {
    return d->layout.topHints();
}

HintViewController* MnemixModeController::addTopHint(const QString& text, std::optional<QIcon> image,
                                                     std::function<void()> onDismiss) {
    view();
    return d->layout.addTopHint(text, std::move(image), std::move(onDismiss));
}

void MnemixModeController::removeTopHint(HintViewController* hint) {
    d->layout.removeTopHint(hint);
}

HintViewController* MnemixModeController::addBottomHint(const QString& text,
                                                        std::function<void()> onDismiss) {
    view();
    return d->layout.addBottomHint(text, std::move(onDismiss));
}

void MnemixModeController::showHideControlsHint(bool force) {
    d->layout.showHideControlsHint(force);
}

void MnemixModeController::showOverviewHint(const QString& text) {
    view();
    d->layout.showOverviewHint(text);
}

void MnemixModeController::updateLoadingHint() {
    d->layout.updateLoadingHint();
}

void MnemixModeController::updateSearchHintPosition() {
    d->layout.updateSearchHintPosition();
}

void MnemixModeController::showSwipeHint() {
    view();
    d->layout.showSwipeHint();
}

void MnemixModeController::animateSwipe(bool forward) {
    view();
    d->layout.animateSwipe(forward);
}

void MnemixModeController::updateFrameWindowOverlay() {
    d->annotations.updateFrameWindowOverlay();
}

void MnemixModeController::updateOCRSelectView() {
    d->annotations.updateOCRSelectView();
}

void MnemixModeController::scheduleFrameWindowOverlayUpdate() {
    d->annotations.scheduleFrameWindowOverlayUpdate();
}

void MnemixModeController::scheduleOCRSelectViewUpdate() {
    d->annotations.scheduleOCRSelectViewUpdate();
}

}  // namespace tavrinox

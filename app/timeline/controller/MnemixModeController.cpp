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
#include "timeline/controller/MnemixModeControllerImpl.h"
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
using mnemix::DateRange;
using mnemix::FramePlayer;
using mnemix::PlayerSpeed;

namespace {

mnemix::CMTime cmTimeOf(Date date) {
    return mnemix::CMTime::make(static_cast<std::int64_t>(std::llround(date.timeIntervalSince1970() * 600.0)),
                                600);
}

std::vector<QRectF> monitorScreenFramesAt(Date date) {
    auto pool = mnemix::SystemMonitor::shared().db();
    if (!pool) return {};
    return mnemix::ActivityQueries(pool).getScreenFramesAt(date);
}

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

MnemixModeServices& MnemixModeController::upperRoomServices() {
    static MnemixModeServices services;
    return services;
}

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
    // The extension platform and the product tour sit above the timeline:
    // they hand their hooks in.
    const MnemixModeServices& upper = upperRoomServices();
    if (!services_.publishToExtensions) services_.publishToExtensions = upper.publishToExtensions;
    if (!services_.frameExtensions) services_.frameExtensions = upper.frameExtensions;
    if (!services_.sendToExtension) services_.sendToExtension = upper.sendToExtension;
    if (!services_.tourRunning) services_.tourRunning = upper.tourRunning;
    if (!services_.locationPanelToggled) services_.locationPanelToggled = upper.locationPanelToggled;
    if (!services_.locationPanel) services_.locationPanel = makeLocationPanel;
    if (!services_.showLocationAt) services_.showLocationAt = showLocationPanelAt;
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
    // The text layer outlives the controller in its window and still gets
    // the pointer's leave event.
    if (d->ocrSelect) d->ocrSelect->setDelegate(nullptr);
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
    // A loss of the user closes only a timeline the user had: one launched
    // without the focus (the tour's) stood 0.5 s and was gone when the
    // focus left the window hidden just before, a loss reported late.
    d->resignTimer.reset();
    d->userHadTimeline = activate;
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
        // Without the active window set, the timeline's keys and the first
        // click on its controls would go unheard.
        if (activate) activateShownWindow(*d->window);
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
            // Half-open: the frame at a range's end is not the range's own.
            std::vector<DateRange> ranges;
            for (const auto& range : mode_.asFiltered()->ranges)
                if (const auto closed = FrameCollection::closedRange(range)) ranges.push_back(*closed);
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
        if (d->slider) d->slider->setKnobPosition(d->slider->knobPosition());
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

void MnemixModeController::copySelectionOrFrame() {
    if (!d->ocrSelect || !d->ocrSelect->selectedRect() || !d->ocrSelect->selectionShown()) return copyFrame();
    // A selection made a moment ago may still be read: its words, not the
    // previous ones, are copied once they arrive.
    std::weak_ptr<bool> alive = d->alive;
    OCRWindowController::shared().whenNewestResult([this, alive](const QString& text) {
        if (!alive.lock()) return;
        if (text.isEmpty()) return copyFrame();
        QApplication::clipboard()->setText(text);
        if (services_.showStatus) services_.showStatus(QStringLiteral("Text copied!"), 1.0);
    });
}

void MnemixModeController::appDidResignActive() {
    if (!d->userHadTimeline) return;
    std::weak_ptr<bool> alive = d->alive;
    d->resignTimer = services_.timers([this, alive] {
        if (!alive.lock()) return;
        if (d->window && d->window->isVisible() && isFullscreen() && !isFullscreenTransition_) quit();
    });
    d->resignTimer->start(0.5);
}

void MnemixModeController::appWillBecomeActive() {
    d->resignTimer.reset();
    if (d->window && d->window->isVisible()) d->userHadTimeline = true;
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

void MnemixModeController::viewWillAppear() {
    if (d->stateResetTimer) d->stateResetTimer->stop();
    d->stateResetPending = false;
    // The frame the hidden timeline gave up, decoded again where it stands
    // (a replay keeps its speed).
    if (std::exchange(d->playersReleased, false) && d->framePlayer) {
        d->framePlayer->setHeld(false);
        d->framePlayer->showFrame(d->framePlayer->frameIndex());
    }
    if (d->intervals) d->intervals->setHeld(false);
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
        if (alive.lock()) resetStateNow();
    });
    d->stateResetTimer->start(stateResetInterval);
    d->stateResetPending = true;
}

void MnemixModeController::resetStateNow() {
    if (!d->stateResetPending || (d->window && d->window->isVisible())) return;
    if (d->stateResetTimer) d->stateResetTimer->stop();
    d->stateResetPending = false;
    clearSearchAndFilters();
    reloadFrames();
}

void MnemixModeController::releasePlayersWhileHidden() {
    // Also reached from the window's own destructor, which hides it: by then
    // it is only a QWidget, so it is not read as the timeline's window.
    const auto* window = qobject_cast<QWidget*>(d->windowObject.data());
    if (!d->framePlayer || !window || !window->isHidden()) return;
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
        d->intervals->setRange(range->lowerBound, services_.now());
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
        if (d->intervals) d->intervals->selectInterval(seekTo.value_or(services_.now()));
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
            d->framePlayer->setHeld(false);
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

void MnemixModeController::addSpaceFilterSection() {
    d->search.addSpaceSection();
}

void MnemixModeController::removeSpaceFilterSection() {
    d->search.removeSpaceSection();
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

void MnemixModeController::scheduleFrameWindowOverlayUpdate() {
    d->annotations.scheduleFrameWindowOverlayUpdate();
}

void MnemixModeController::scheduleOCRSelectViewUpdate() {
    d->annotations.scheduleOCRSelectViewUpdate();
}

}  // namespace tavrinox

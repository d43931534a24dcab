#include "timeline/controller/MnemixModeController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Analytics.h"
#include "DockModeManager.h"
#include "RecorderCommunicator.h"
#include "RecorderStatus.h"
#include "XPCManager.h"
#include "common/MainThread.h"
#include "settings/AppConfig.h"
#include "timeline/controller/HintViewController.h"
#include "timeline/controller/SpaceActivations.h"
#include "timeline/controller/ToolbarImages.h"
#include "timeline/frameprovider/SharedFrameReader.h"
#include "timeline/overlays/FrameOverlay.h"
#include "timeline/overlays/OCRSelectView.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/strip/MnemixIntervalsController.h"
#include "timeline/window/HintControllers.h"
#include "timeline/window/MnemixModeView.h"
#include "timeline/window/MnemixModeWindow.h"
#include "timeline/window/PanelViews.h"
#include "timeline/window/PlayerPlacement.h"
#include "ui/Buttons.h"
#include "ui/MouseTrackingButton.h"
#include "ui/WindowHelpers.h"
#include "xray/OCRWindowController.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;
using mnemix::FramePlayer;
using mnemix::PlayerSpeed;

namespace {

// One above the larger of the status-window and Dock levels.
constexpr int fullScreenLevel = WindowLevel::statusBar + 1;
constexpr double toolbarTop = 40;
constexpr double toolbarSide = 40;
constexpr int sliderHeightMinimum = 68;
constexpr const char* hideControlsHintText =
    "Press [return] to load the latest frames and [H] to hide controls.";

// The diagnostics the system writes as plain lines to standard output.
void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

Date dateOfFrame(std::int64_t frame) {
    return Date::fromTimeIntervalSince1970(static_cast<double>(frame) / 600.0);
}

mnemix::CMTime cmTimeOf(Date date) {
    return mnemix::CMTime::make(static_cast<std::int64_t>(std::llround(date.timeIntervalSince1970() * 600.0)),
                                600);
}

std::vector<std::int64_t> framesIn(const std::vector<std::int64_t>& frames, const DateRange& range) {
    const auto lower = static_cast<std::int64_t>(std::ceil(range.lowerBound.timeIntervalSince1970() * 600.0));
    const auto upper =
        static_cast<std::int64_t>(std::floor(range.upperBound.timeIntervalSince1970() * 600.0));
    if (upper < lower) return {};
    return {std::lower_bound(frames.begin(), frames.end(), lower),
            std::upper_bound(frames.begin(), frames.end(), upper)};
}

// Keeps the frames inside one of the closed ranges; an absent list keeps all.
std::vector<std::int64_t> filtered(std::vector<std::int64_t> frames,
                                   const std::optional<std::vector<DateRange>>& ranges) {
    if (!ranges) return frames;
    std::vector<std::int64_t> kept;
    for (const std::int64_t frame : frames) {
        const Date date = dateOfFrame(frame);
        if (std::any_of(ranges->begin(), ranges->end(), [&](const DateRange& r) { return r.contains(date); }))
            kept.push_back(frame);
    }
    return kept;
}

std::vector<std::int64_t> filteredByHalfOpen(const std::vector<std::int64_t>& frames,
                                             const std::vector<mnemix::HalfOpenDateRange>& ranges) {
    std::vector<std::int64_t> kept;
    for (const std::int64_t frame : frames) {
        const Date date = dateOfFrame(frame);
        if (std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) { return r.contains(date); }))
            kept.push_back(frame);
    }
    return kept;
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

}  // namespace

// The controller's views and its side of the controls' delegate interfaces.
struct MnemixModeController::Impl : MnemixModeViewDelegate,
                                    MnemixModeWindowDelegate,
                                    mnemix::FramePlayerDelegate,
                                    MnemixIntervalsControllerDelegate,
                                    MnemixSliderDelegate,
                                    OCRSelectViewDelegate {
    explicit Impl(MnemixModeController& owner) : c(owner) {}
    MnemixModeController& c;

    QPointer<MnemixModeWindow> window;
    QPointer<MnemixModeView> view;
    // The same two as plain objects: events may reach the filter while they
    // are being destroyed, when the cast of the typed pointers is not valid.
    QPointer<QObject> windowObject;
    QPointer<QObject> viewObject;
    QPointer<FramePlayer> framePlayer;
    QPointer<FrameTopWindowOverlay> frameTopWindowOverlay;
    QPointer<OCRSelectView> ocrSelect;
    QPointer<MnemixSliderView> slider;
    std::unique_ptr<MnemixIntervalsController> intervals;
    QPointer<MouseTrackingButton> closeButton;
    QPointer<MultiStateButton> searchButton;
    QPointer<MultiStateButton> settingsButton;
    QPointer<MultiStateButton> locationButton;
    QPointer<MouseTrackingButton> taggingButton;
    QPointer<MultiStateButton> xRayButton;
    QPointer<MultiStateButton> videoCallButton;
    QPointer<QWidget> screenshotDimView;
    QPointer<SearchHintController> searchHint;
    QPointer<LoadingHintController> loadingHint;
    QPointer<PlaybackPerformanceView> performanceMonitor;
    QPointer<OverviewHintController> overviewHintController;
    QPointer<HintViewController> hideControlsHint;
    std::vector<QPointer<HintViewController>> bottomHints;
    QPointer<QLabel> swipeImage;
    bool swipeImageAdded = false;
    QPointer<QVariantAnimation> swipeForward;
    QPointer<QVariantAnimation> swipeBackward;
    bool frameWindowOverlayActive = false;

    // The anchor of the controls above the slider: the intervals bar in the
    // full arrangement, the slider in the simplified one.
    bool anchorIsSlider = false;
    std::unique_ptr<mnemix::MainTimer> stateResetTimer;
    bool stateResetPending = false;
    QPointer<QTimer> updateTimer;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::vector<QMetaObject::Connection> subscribers;

    // --- MnemixModeViewDelegate
    QRectF playerFrame(const QRectF& bounds) override { return c.playerFrame(bounds); }
    void layoutOverlays(const QRectF& frame) override {
        if (ocrSelect) ocrSelect->setGeometry(frame.toRect());
        if (frameTopWindowOverlay) frameTopWindowOverlay->setGeometry(frame.toRect());
    }

    // --- MnemixModeWindowDelegate
    void toggleFullscreen(bool activate) override { c.toggleFullscreen(activate); }
    QWidget* responderView() override { return framePlayer ? static_cast<QWidget*>(framePlayer) : view; }

    // --- FramePlayerDelegate
    void playerDidChange(FramePlayer&, const std::shared_ptr<mnemix::CachedPlayer>&) override {}
    void speedDidChange(FramePlayer&, PlayerSpeed) override {}
    void positionDidChange(FramePlayer& player, int frameIndex) override {
        c.needUpdate_ = true;
        if (slider) {
            const int count = player.frameCount();
            slider->setKnobPosition(count > 1 ? static_cast<double>(frameIndex) / (count - 1) : 1.0);
            if (const auto frame = player.currentFrame())
                slider->knobView()->label()->setText(QLocale().toString(
                    QDateTime::fromMSecsSinceEpoch(*frame * 1000 / 600), QLocale::ShortFormat));
        }
        if (ocrSelect) ocrSelect->requestBoundingBoxes(player.cmTime());
    }
    void outputMediaWillChange(FramePlayer&, bool) override {}
    void requestNextSegment(FramePlayer&, int) override {}
    void requestPreviousSegment(FramePlayer&, int) override {}
    bool handleScrollWheelEvent(FramePlayer&, const QWheelEvent&, double) override { return false; }
    void didFinishPlayback(FramePlayer&, PlayerSpeed) override {}

    // --- MnemixIntervalsControllerDelegate
    void intervalsZoomLevelDidChange(MnemixIntervalsController*) override {
        c.layoutControls(c.config().simplifiedTimeline());
    }
    void intervalsDidSelect(MnemixIntervalsController*, mnemix::HalfOpenDateRange range) override {
        // The span of the interval, its end the last instant before the next.
        c.configurePlayer({range.lowerBound, range.upperBound.addingTimeInterval(-0.001)});
    }
    void intervalsDidScroll(MnemixIntervalsController*, mnemix::HalfOpenDateRange, bool) override {}
    std::optional<Date> currentFrameDate(MnemixIntervalsController*) override {
        if (!framePlayer) return std::nullopt;
        if (const auto frame = framePlayer->currentFrame()) return dateOfFrame(*frame);
        return std::nullopt;
    }

    // --- MnemixSliderDelegate: the knob stands for the frame's index in
    // the player's list.
    void sliderViewDidChangeProgress(MnemixSliderView*, double progress) override {
        if (!framePlayer || framePlayer->frameCount() == 0) return;
        const int last = framePlayer->frameCount() - 1;
        framePlayer->pauseAndSeek(static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * last)));
    }
    void sliderViewShowPreviewOfMarkAt(MnemixSliderView*, int, double) override {}
    void sliderViewHidePreview(MnemixSliderView*) override {}
    void sliderViewOpenMarkAt(MnemixSliderView*, int) override {}

    // --- OCRSelectViewDelegate
    void ocrSelectView(OCRSelectView*, bool) override { c.scheduleFrameWindowOverlayUpdate(); }
    void ocrSelectViewDidClickOutsideText(OCRSelectView*) override {}

    QWidget* anchorView() const {
        if (anchorIsSlider || !intervals || !intervals->isViewLoaded()) return slider;
        return intervals->view();
    }
    bool controlsHidden() const { return !slider || slider->isHidden(); }
};

// --- Shared instance and window ---------------------------------------------

namespace {
MnemixModeController* sharedController = nullptr;
}

MnemixModeController& MnemixModeController::shared() {
    // Lives as long as the process; its views belong to the window.
    if (!sharedController) sharedController = new MnemixModeController();
    return *sharedController;
}

MnemixModeController* MnemixModeController::existing() {
    return sharedController;
}

MnemixModeController::MnemixModeController(MnemixModeServices services, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(*this)), services_(std::move(services)) {
    if (!services_.timers) services_.timers = mnemix::makeQtMainTimer;
    if (!services_.recorder) services_.recorder = appRecorderLink();
    if (!services_.isAudioRecording)
        services_.isAudioRecording = [] { return RecorderStatus::shared().isAudioRecording(); };
    isFullscreen_ = !config().openInWindow();
}

MnemixModeController::~MnemixModeController() {
    *d->alive = false;
    for (auto& connection : d->subscribers) disconnect(connection);
    if (d->framePlayer) d->framePlayer->setDelegate(nullptr);
    if (d->slider) d->slider->delegate = nullptr;
    if (d->intervals) d->intervals->delegate = nullptr;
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

void MnemixModeController::setScreens(std::vector<QRectF> screens, int currentScreen) {
    screens_ = std::move(screens);
    currentScreen_ = currentScreen;
    if (d->view) d->view->setNeedsLayout();
}

// --- Launch and presentations ----------------------------------------------

void MnemixModeController::launch(bool inWindow, const MnemixMode& mode, bool activate) {
    if (!firstLaunch_) firstLaunch_ = true;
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
    if (refresh) {
        ++*pending;
        QTimer::singleShot(0, this, [this, inWindow, resetPending, leave, alive] {
            if (!alive.lock()) return;
            reload(inWindow, !resetPending);
            leave();
        });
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
        if (wasHidden) viewDidAppear();
    }
    if (const auto* window = mode_.asWindow())
        fitToRecordedWindow(window->frame.size());
    else if (inWindow)
        enterWindowed();
    else
        enterFullScreen();
    applyModeToControls();
    // The window stays dark whatever the desktop's theme: its palette is
    // its own (the window's black background).
}

namespace {

QScreen* targetScreen(QWidget* window) {
    // The floating button's screen comes first once the floating button
    // exists; until then the timeline's own screen, else the primary.
    if (window && window->screen()) return window->screen();
    return QGuiApplication::primaryScreen();
}

}  // namespace

void MnemixModeController::enterFullScreen() {
    isFullscreen_ = true;
    initialWindowedMode_ = true;
    if (!d->window) return;
    d->window->setProperty("pilvarLevel", fullScreenLevel);
    adjustLevelOfOtherWindows();
    if (QScreen* screen = targetScreen(d->window)) d->window->setGeometry(screen->geometry());
    d->window->setFullScreenPresentation(true);
}

void MnemixModeController::fitToRecordedWindow(QSizeF size) {
    isFullscreen_ = true;
    initialWindowedMode_ = true;
    if (!d->window) return;
    d->window->setProperty("pilvarLevel", fullScreenLevel);
    adjustLevelOfOtherWindows();
    d->window->setFullScreenPresentation(false);
    d->window->setKeepAbove(true);
    const QSizeF fitted(std::max(size.width(), double(MnemixModeWindow::minimumWidth)),
                        std::max(size.height(), double(MnemixModeWindow::minimumHeight)));
    QRectF frame(QPointF(), fitted);
    if (QScreen* screen = targetScreen(d->window))
        frame.moveCenter(QRectF(screen->availableGeometry()).center());
    d->window->setGeometry(frame.toRect());
}

void MnemixModeController::enterWindowed() {
    isFullscreen_ = false;
    if (!d->window) return;
    d->window->setProperty("pilvarLevel", WindowLevel::normal);
    adjustLevelOfOtherWindows();
    d->window->setWindowTitle(QString());
    d->window->setFullScreenPresentation(false);
    QScreen* screen = targetScreen(d->window);
    const bool sameScreen = !screen || d->window->screen() == screen;
    if (!initialWindowedMode_ && sameScreen) return;
    initialWindowedMode_ = false;
    if (screen) {
        const QRect frame = screen->geometry();
        const int inset = static_cast<int>(windowedInset);
        d->window->setGeometry(frame.adjusted(inset, inset, -inset, -inset));
    }
}

void MnemixModeController::adjustLevelOfOtherWindows() {
    const bool timelineOnTop = d->window && d->window->isVisible() && isFullscreen_;
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == d->window || !other->isWindow()) continue;
        const int level = windowLevel(other);
        if (timelineOnTop && other->isVisible()) {
            // Large windows of the app stay above the full-screen timeline,
            // in their own order; small ones stay below it.
            if (level < fullScreenLevel && other->width() > 100 && other->height() > 100) {
                attachSavedLevel(other, level);
                setWindowLevel(other, fullScreenLevel + level - WindowLevel::normal);
            }
        } else {
            const int remembered = savedLevel(other);
            if (remembered < level) setWindowLevel(other, remembered);
        }
    }
}

void MnemixModeController::toggleFullscreen(bool) {
    if (mode_.kind() == MnemixMode::Kind::window) return;
    config().setOpenInWindow(isFullscreen_);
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
    if (isFullscreen_) {
        isFullscreen_ = false;
        if (dockRetained_)
            toWindowed();
        else
            retainDock(toWindowed);
    } else {
        isFullscreen_ = true;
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
    for (QWidget* control : std::initializer_list<QWidget*>{
             d->slider, d->intervals ? d->intervals->view() : nullptr, d->searchButton, d->locationButton,
             d->settingsButton, d->xRayButton, d->taggingButton})
        if (control) control->show();
    if (!topHints_.empty() && topHints_.back()) topHints_.back()->show();
    layoutControls(config().simplifiedTimeline());
    layoutView();
}

void MnemixModeController::hideControls(bool removeHint) {
    if (!d->view) return;
    for (QWidget* control : std::initializer_list<QWidget*>{
             d->slider, d->intervals ? d->intervals->view() : nullptr, d->searchButton, d->locationButton,
             d->settingsButton, d->xRayButton, d->taggingButton, d->videoCallButton, d->searchHint})
        if (control) control->hide();
    if (!topHints_.empty() && topHints_.back()) topHints_.back()->hide();
    if (removeHint && d->hideControlsHint) removeTopHint(d->hideControlsHint);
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
    if (d->swipeImage) {
        d->swipeImage->setParent(nullptr);
        d->swipeImage->deleteLater();
        d->swipeImageAdded = false;
    }
    if (config().showUserScrolls()) showSwipeHint();
    pausedOnOpen_ = false;
    if (!inWindow) pauseCaptureWhileOpen();
    trackAnalyticsEvent("didEnterMnemixMode");
    trackAnalyticsEvent("Open Mnemix");
}

void MnemixModeController::refreshFromRecorder() {
    printLine("REFREH START");
    ++loadingTasks_;
    updateLoadingHint();
    std::weak_ptr<bool> alive = d->alive;
    frameReader().updateFromRecorder(false, false, [this, alive] {
        if (!alive.lock()) return;
        --loadingTasks_;
        updateLoadingHint();
        printLine("REFRESH FINISHED UPDATING FROM RECORDER");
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
    d->window->hide();
    adjustLevelOfOtherWindows();
    if (d->overviewHintController) {
        d->overviewHintController->hideHint();
        d->overviewHintController = nullptr;
    }
    if (config().xRayEnabled()) {
        config().setXRayEnabled(false);
        if (d->xRayButton) d->xRayButton->setOn(false);
        scheduleFrameWindowOverlayUpdate();
        scheduleOCRSelectViewUpdate();
    }
    releaseDock();
    emit mnemixModeDidQuit();
}

bool MnemixModeController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == d->windowObject && event->type() == QEvent::Hide && !event->spontaneous())
        viewDidDisappear();
    if (watched == d->viewObject &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        layoutView();
    return QObject::eventFilter(watched, event);
}

void MnemixModeController::viewWillAppear() {
    if (d->stateResetTimer) d->stateResetTimer->stop();
    d->stateResetPending = false;
    // The controller's view takes the keyboard.
    if (d->window) d->window->makeFirstResponder(nullptr);
    if (d->performanceMonitor) d->performanceMonitor->setVisible(config().performanceMonitorVisible());
    // The X-Ray panel that the text selection opens stays above the timeline.
    OCRWindowController::shared().setParentWindow(d->window);
}

void MnemixModeController::viewDidAppear() {
    if (d->updateTimer) d->updateTimer->stop();
    auto* timer = new QTimer(this);
    timer->setInterval(mnemix::timerIntervalMs(updateInterval));
    connect(timer, &QTimer::timeout, this, &MnemixModeController::updateOnTimer);
    timer->start();
    d->updateTimer = timer;
}

void MnemixModeController::viewDidDisappear() {
    if (isFullscreenTransition_) return;
    OCRWindowController::shared().close();
    if (d->updateTimer) {
        d->updateTimer->stop();
        d->updateTimer->deleteLater();
    }
    printLine("VIEW DID DISAPPEAR");
    printLine(std::string("PAUSED ON OPEN: ") + (pausedOnOpen_ ? "true" : "false"));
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

void MnemixModeController::updateOnTimer() {
    // The live-update tick: the controls follow the shown frame.
    if (!needUpdate_) return;
    needUpdate_ = false;
    if (d->framePlayer && d->slider) d->positionDidChange(*d->framePlayer, d->framePlayer->frameIndex());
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
        auto frames = filtered(filtered(filtered(framesIn(frameCollection_, span), spacesFilter_), filter_),
                               searchResults_);
        d->framePlayer->setAllFrames(std::move(frames));
    }
    needApplyFilter_ = false;
    needUpdate_ = true;
    const bool yearZoom = d->intervals && d->intervals->zoomLevel() == ZoomLevel::year;
    const double gap = old.lowerBound.timeIntervalSince(range.upperBound);
    if (!yearZoom && gap >= 0 && gap <= 0.0011 && d->framePlayer) d->framePlayer->seekToEnd();
    updateSpaces();
    needConfigurePlayer_ = false;
}

void MnemixModeController::updateSpaces() {
    // The desktop-space panel and its database come with the desktop-space
    // integration; without them the list is empty and goes nowhere.
    auto pool = services_.spaceDatabase ? services_.spaceDatabase() : nullptr;
    spaces_ = readSpaceActivationTimes(pool);
}

void MnemixModeController::reloadFrameCollection() {
    const auto& frames = frameReader().currentResult().frames;
    switch (mode_.kind()) {
        case MnemixMode::Kind::playback:
            frameCollection_ = mode_.asPlayback()->frames;
            break;
        case MnemixMode::Kind::filtered:
            frameCollection_ = frames;
            break;
        case MnemixMode::Kind::window:
            frameCollection_ = filteredByHalfOpen(frames, mode_.asWindow()->ranges);
            break;
        case MnemixMode::Kind::regular:
            frameCollection_ = frames;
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
    if (frameCollection_.empty()) return;
    d->intervals->setRange(dateOfFrame(frameCollection_.front()), Date::now());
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
        if (d->framePlayer) d->framePlayer->reloadPlayerCache();
    });
}

void MnemixModeController::setSpeed(PlayerSpeed speed) {
    // The call-transcript player pauses here once call details exist.
    if (d->framePlayer) d->framePlayer->setSpeed(speed);
}

void MnemixModeController::clearSearchAndFilters() {
    searchResults_.reset();
    filter_.reset();
    spacesFilter_.reset();
    filterDescription_.clear();
    if (d->searchHint) d->searchHint->hide();
    needConfigurePlayer_ = true;
    configurePlayer(playerRange_);
}

void MnemixModeController::setFilter(std::vector<DateRange> ranges, std::string description) {
    filter_ = std::move(ranges);
    filterDescription_ = std::move(description);
    configurePlayer(playerRange_);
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
    auto* player = new FramePlayer(view);
    player->setObjectName("framePlayer");
    player->setDelegate(d.get());
    player->setFrameReader(&frameReader());
    d->framePlayer = player;

    // 3. The overlays, hidden. The tag and window overlays come with frame
    // annotations.
    d->frameTopWindowOverlay = new FrameTopWindowOverlay(view);
    d->frameTopWindowOverlay->setObjectName("frameTopWindowOverlay");
    d->frameTopWindowOverlay->hide();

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
    d->intervals = std::make_unique<MnemixIntervalsController>();
    d->intervals->delegate = d.get();
    d->intervals->view()->setParent(view);
    d->intervals->view()->setObjectName("intervalsBar");
    d->slider = new MnemixSliderView(view);
    d->slider->setObjectName("slider");
    d->slider->delegate = d.get();
    // 7. The range label and 8. frame details come with span navigation and
    // frame details.

    // 9. Search button; the search and filter panels come with search.
    d->searchButton = makeToolbarButton(
        view, "search", [] {}, "searchButton");
    // 10. The right-hand buttons.
    d->settingsButton = makeToolbarButton(
        view, "settings", [] {}, "settingsButton");
    QFont settingsFont = d->settingsButton->font();
    settingsFont.setPointSize(11);
    settingsFont.setWeight(QFont::DemiBold);
    d->settingsButton->setFont(settingsFont);
    d->locationButton = makeToolbarButton(
        view, "location", [] {}, "locationButton");
    d->taggingButton = makeTrackingButton(view, "tagging", "tagging1", "taggingButton");
    d->xRayButton = makeToolbarButton(
        view, "xray",
        [this] {
            config().setXRayEnabled(!config().xRayEnabled());
            d->xRayButton->setOn(config().xRayEnabled());
            scheduleFrameWindowOverlayUpdate();
            scheduleOCRSelectViewUpdate();
        },
        "xRayButton");
    d->xRayButton->setOn(config().xRayEnabled());
    scheduleFrameWindowOverlayUpdate();
    scheduleOCRSelectViewUpdate();
    d->videoCallButton = makeToolbarButton(
        view, "transcription", [] {}, "videoCallButton");
    // Without call details there is no call to show.
    d->videoCallButton->hide();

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
        if (d->window && d->window->isVisible()) quit();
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
    const PlayerPlacement placement = placePlayer(bounds, screens_, windowFrame, currentScreen_);
    if (placement.currentScreen != currentScreen_) {
        currentScreen_ = placement.currentScreen;
        if (placement.needsLayout && d->view) d->view->setNeedsLayout();
    }
    return placement.frame;
}

void MnemixModeController::layoutView() {
    // The manual layout of the controls around the player; the player and
    // its overlays are the view's own layout.
    QWidget* view = d->view;
    if (!view) return;
    const int width = view->width();
    const int height = view->height();
    if (d->slider) {
        // The knob above the scale and the scale itself.
        const int sliderHeight = std::max(d->slider->sizeHint().height(), sliderHeightMinimum);
        d->slider->setGeometry(20, height - 10 - sliderHeight, width - 40, sliderHeight);
    }
    if (d->intervals && d->intervals->isViewLoaded() && d->slider) {
        QWidget* bar = d->intervals->view();
        const int barHeight = std::max(bar->sizeHint().height(), 60);
        bar->setGeometry(20, d->slider->y() + 6 - barHeight, width - 40, barHeight);
    }
    const auto place = [&](QWidget* button, int x) {
        if (button) button->setGeometry(x, int(toolbarTop), int(toolbarSide), int(toolbarSide));
    };
    place(d->closeButton, 24);
    place(d->searchButton, 80);
    int x = width - 24 - int(toolbarSide);
    place(d->settingsButton, x);
    for (QWidget* button :
         {static_cast<QWidget*>(d->locationButton), static_cast<QWidget*>(d->taggingButton),
          static_cast<QWidget*>(d->xRayButton), static_cast<QWidget*>(d->videoCallButton)}) {
        x -= 16 + int(toolbarSide);
        place(button, x);
    }
    if (d->screenshotDimView) d->screenshotDimView->setGeometry(0, 0, width, height);
    if (d->performanceMonitor && d->locationButton)
        d->performanceMonitor->setGeometry(width - 20 - PlaybackPerformanceView::width,
                                           d->locationButton->geometry().bottom() + 1 + 20,
                                           PlaybackPerformanceView::width, PlaybackPerformanceView::height);
    if (d->closeButton) {
        const int centreY = d->closeButton->geometry().center().y();
        for (const auto& hint : topHints_) {
            if (!hint) continue;
            hint->adjustSize();
            hint->move(width / 2 - hint->width() / 2, centreY - hint->height() / 2);
        }
    }
    for (const auto& hint : d->bottomHints)
        if (hint) {
            hint->adjustSize();
            hint->move(12, height - 4 - hint->height());
        }
    if (d->overviewHintController) {
        d->overviewHintController->adjustSize();
        d->overviewHintController->move(84, 24);
    }
    if (d->swipeImage)
        d->swipeImage->move(width / 2 - d->swipeImage->width() / 2,
                            height / 2 - 120 - d->swipeImage->height() / 2);
    updateLoadingHint();
    updateSearchHintPosition();
}

void MnemixModeController::layoutControls(bool simplified) {
    if (d->controlsHidden()) return;
    const bool full = !simplified || (d->intervals && d->intervals->zoomLevel() == ZoomLevel::year);
    if (d->intervals && d->intervals->isViewLoaded()) d->intervals->view()->setVisible(full);
    d->anchorIsSlider = !full;
    updateSearchHintPosition();
}

void MnemixModeController::setFrameDetailsVisible(bool) {
    // The frame details panel comes with frame annotations; only the search
    // hint's anchor follows here.
    if (d->controlsHidden()) return;
    updateSearchHintPosition();
}

HintViewController* MnemixModeController::addTopHint(const QString& text, std::optional<QIcon> image,
                                                     std::function<void()> onDismiss) {
    view();
    auto* hint = new HintViewController(d->view);
    if (!topHints_.empty() && topHints_.back()) topHints_.back()->hide();
    topHints_.push_back(hint);
    hint->setText(text);
    hint->setImage(image);
    if (!image) hint->setIconLeading(3);
    hint->dismissBlock = std::move(onDismiss);
    hint->setVisible(!d->controlsHidden());
    layoutView();
    return hint;
}

void MnemixModeController::removeTopHint(HintViewController* hint) {
    const auto found = std::find(topHints_.begin(), topHints_.end(), hint);
    if (found == topHints_.end()) return;
    const bool wasLast = found + 1 == topHints_.end();
    const bool hidden = hint->isHidden();
    topHints_.erase(found);
    if (d->hideControlsHint == hint) d->hideControlsHint = nullptr;
    if (wasLast) {
        hint->hide();
        hint->deleteLater();
        if (!topHints_.empty() && topHints_.back()) topHints_.back()->setVisible(!hidden);
    }
}

HintViewController* MnemixModeController::addBottomHint(const QString& text,
                                                        std::function<void()> onDismiss) {
    view();
    auto* hint = new HintViewController(d->view);
    hint->setText(text);
    hint->dismissBlock = std::move(onDismiss);
    hint->show();
    d->bottomHints.push_back(hint);
    layoutView();
    return hint;
}

void MnemixModeController::showHideControlsHint(bool force) {
    if (d->hideControlsHint) return;
    if (config().hideControlsHintDismissed() && !force) return;
    auto dismiss = [this] {
        if (d->hideControlsHint) removeTopHint(d->hideControlsHint);
        config().setHideControlsHintDismissed(true);
    };
    d->hideControlsHint = addTopHint(hideControlsHintText, std::nullopt, dismiss);
    d->hideControlsHint->setObjectName("hideControlsHint");
}

void MnemixModeController::showOverviewHint(const QString& text) {
    view();
    if (d->overviewHintController) d->overviewHintController->hideHint();
    auto* hint = new OverviewHintController(d->view);
    hint->setObjectName("overviewHint");
    hint->label()->setText(text);
    hint->show();
    d->overviewHintController = hint;
    layoutView();
}

void MnemixModeController::updateLoadingHint() {
    auto* hint = d->loadingHint.data();
    if (!hint || !d->view) return;
    if (loadingTasks_ <= 0) {
        hint->hide();
        return;
    }
    hint->show();
    hint->raise();
    hint->adjustSize();
    // The range label comes with span navigation: the view's bottom anchors.
    const int bottom = d->view->height() - 10;
    hint->move(d->view->width() / 2 - hint->width() / 2, bottom - hint->height());
}

void MnemixModeController::updateSearchHintPosition() {
    auto* hint = d->searchHint.data();
    if (!hint || !d->view) return;
    QWidget* anchor = d->slider;
    if (d->intervals && d->intervals->isViewLoaded() && d->intervals->view()->isVisible() &&
        !d->anchorIsSlider)
        anchor = d->intervals->view();
    hint->adjustSize();
    const int top = anchor ? anchor->y() : d->view->height();
    hint->move(20, top - 16 - hint->height());
}

void MnemixModeController::showSwipeHint() {
    view();
    if (d->swipeImageAdded && d->swipeImage && d->swipeImage->parent()) return;
    auto* image = new QLabel(d->view);
    image->setObjectName("swipeImage");
    image->setText(QStringLiteral("\u270B"));
    image->setAlignment(Qt::AlignCenter);
    image->setStyleSheet("color: white; font-size: 48px;");
    const int side = config().doubleHands() ? 128 : 64;
    image->setFixedSize(side, side);
    image->hide();
    d->swipeImage = image;
    d->swipeImageAdded = true;
    layoutView();
}

void MnemixModeController::animateSwipe(bool forward) {
    showSwipeHint();
    QLabel* image = d->swipeImage;
    if (!image || !d->view) return;
    const QPoint home(d->view->width() / 2 - image->width() / 2,
                      d->view->height() / 2 - 120 - image->height() / 2);
    const QPoint moved = home + QPoint(forward ? 50 : -50, 0);
    if (d->swipeForward) d->swipeForward->stop();
    if (d->swipeBackward) d->swipeBackward->stop();
    auto* there = new QPropertyAnimation(image, "pos", image);
    there->setObjectName("forward");
    there->setDuration(500);
    there->setEasingCurve(QEasingCurve::InOutQuad);
    there->setStartValue(home);
    there->setEndValue(moved);
    auto* back = new QPropertyAnimation(image, "pos", image);
    back->setObjectName("backward");
    back->setDuration(150);
    back->setEasingCurve(QEasingCurve::InOutQuad);
    back->setStartValue(moved);
    back->setEndValue(home);
    d->swipeForward = there;
    d->swipeBackward = back;
    QPointer<QPropertyAnimation> backward = back;
    QTimer::singleShot(500, image, [backward] {
        if (backward) backward->start(QAbstractAnimation::DeleteWhenStopped);
    });
    there->start(QAbstractAnimation::DeleteWhenStopped);
}

void MnemixModeController::updateFrameWindowOverlay() {
    // The window outlines of X-Ray come with frame annotations: with X-Ray
    // off, or a search or filter in the way, the overlay is inactive.
    const bool searchShown = false;
    const bool filterShown = false;
    d->frameWindowOverlayActive =
        config().xRayEnabled() && !searchShown && !filterShown && d->frameWindowOverlayActive;
}

void MnemixModeController::updateOCRSelectView() {
    if (!d->ocrSelect) return;
    const bool filterShown = false;
    const bool ringShown = false;
    d->ocrSelect->setVisible(config().ocrEnabled() && !filterShown && !ringShown &&
                             !d->frameWindowOverlayActive);
}

void MnemixModeController::scheduleFrameWindowOverlayUpdate() {
    std::weak_ptr<bool> alive = d->alive;
    QTimer::singleShot(0, this, [this, alive] {
        if (alive.lock()) updateFrameWindowOverlay();
    });
}

void MnemixModeController::scheduleOCRSelectViewUpdate() {
    std::weak_ptr<bool> alive = d->alive;
    QTimer::singleShot(0, this, [this, alive] {
        if (alive.lock()) updateOCRSelectView();
    });
}

}  // namespace tavrinox

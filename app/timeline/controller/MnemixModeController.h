#pragma once

#include <QByteArray>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"
#include "common/MainTimer.h"
#include "edgedb/SpaceActivations.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "history/HistorizedActiveWindowState.h"
#include "search/FrameCollection.h"
#include "tags/TimelineMoment.h"
#include "timeline/controller/MnemixMode.h"
#include "timeline/controller/MnemixModeServices.h"
#include "timeline/controller/TimelineFrameAnnotations.h"
#include "timeline/controller/TimelineLiveUpdate.h"
#include "timeline/controller/TimelineWindowPlacement.h"
#include "timeline/strip/ZoomLevel.h"

class QWidget;
class QTimer;
class QKeyEvent;
class QMenu;

namespace tavrinox {

struct FrameDetailsServices;
class HintViewController;
class SmallScreenView;

// The controller of the one timeline window: its modes and presentations,
// launch and quit, the pause of capture while it is open, the player's span
// and the controls around the player. Main thread only.
class MnemixModeController : public QObject {
    Q_OBJECT

public:
    // The window stays this long hidden before the next launch starts afresh.
    static constexpr double stateResetInterval = 2700.0;
    static constexpr double updateInterval = TimelineLiveUpdate::updateInterval;
    // Space between the screen's edges and the window in a window.
    static constexpr double windowedInset = TimelineWindowPlacement::windowedInset;

    // The process's one controller, made on first use.
    static MnemixModeController& shared();
    // The shared controller when it has been made, else null.
    static MnemixModeController* existing();

    // The hooks into the rooms above the timeline (publishToExtensions,
    // frameExtensions, sendToExtension: the extension platform;
    // tourRunning, locationPanelToggled: the product tour), which every
    // controller takes where its own services leave them absent. Each of
    // those rooms fills its own when main() calls its install function
    // (installExtensionPlatformHooks, installTourHooks), before any
    // controller is made.
    static MnemixModeServices& upperRoomServices();

    explicit MnemixModeController(MnemixModeServices services = {}, QObject* parent = nullptr);
    ~MnemixModeController() override;

    // --- Window and presentation.
    // Null until the app shell sets it.
    QWidget* mnemixWindow() const;
    // Called once by the shell: the window whose content is view().
    void setMnemixWindow(QWidget* window);
    // The controller's view, loaded on first use.
    QWidget* view();
    bool isViewLoaded() const;

    void launch(bool inWindow, const MnemixMode& mode, bool activate);
    void quit();
    // A closed visit the user did not make (the tour's) leaves nothing for
    // the next launch: when a reset waits, it runs now, so the next launch
    // starts afresh on the newest frame.
    void resetStateNow();
    void showWindow(bool inWindow, bool show, bool activate);
    void toggleFullscreen(bool activate);
    void reload(bool inWindow, bool resetState);

    // --- Frames and span.
    mnemix::FrameReader& frameReader();
    void seek(mnemix::Date to, mnemix::FramePlayer::Positioning position);
    void configurePlayer(mnemix::DateRange range);
    void reloadFrameCollection();
    void setIntervalsBounds();
    // Nothing while a search, filter or spaces filter is applied.
    void reloadFrames(std::optional<mnemix::Date> seekTo = std::nullopt);
    void setSpeed(mnemix::PlayerSpeed speed);
    void clearSearchAndFilters();
    void setFilter(std::vector<mnemix::DateRange> ranges, std::string description);
    // The desktop-space integration was switched on or off: the filter
    // panel gains or loses its Space section.
    void addSpaceFilterSection();
    void removeSpaceFilterSection();

    // --- Live update and slider.
    // Marks the controls as behind the shown frame; the next tick catches up.
    void setNeedsUpdate() { needUpdate_ = true; }
    bool needsUpdate() const { return needUpdate_; }
    // The 0.1 s tick while the view is shown: does its work only when marked.
    void updateOnTimer();
    // The slider's click or drag at a fraction of its length: the player
    // pauses on that frame.
    void seekToProgress(double fraction);
    // The knob's text for the frame at an index of the player's list.
    QString dateLabel(int index) const;

    // Extensions hear the shown frame 0.75 s after the last change, never
    // the same one twice in a row.
    static constexpr double positionNotificationDelay = TimelineLiveUpdate::positionNotificationDelay;
    std::int64_t lastNotificationPos() const;

    // The context menu's actions on the shown frame: its picture as PNG and
    // its time in seconds onto the clipboard.
    void copyFrame();
    // The copy command: the text the X-Ray panel read of the selection on
    // the frame while that reading is its newest, else the frame.
    void copySelectionOrFrame();

    // The app lost or regained the user: a full-screen timeline closes 0.5 s
    // after another app took over, unless this one comes back first.
    void appDidResignActive();
    void appWillBecomeActive();

    // A key typed into the timeline; true when it was handled.
    bool handleKeyDown(QKeyEvent* event);

    // --- Actions of the toolbar, the window and the range label.
    // Deactivates an active X-Ray window overlay first; otherwise closes.
    void closeButtonAction();
    // The window was asked to close: the timeline hides it instead.
    bool windowShouldClose();
    // The popovers under the settings and location buttons: closed when
    // shown, else opened.
    void toggleSettings();
    void toggleLocation();
    bool settingsPopupShown() const;
    bool locationPopupShown() const;
    // The persisted switches of the X-Ray overlay and the call details.
    void toggleXRay();
    void toggleVideoCall();
    // The call details' current call changed: the video-call button shows
    // while there is one.
    void currentCallChanged();
    void updateVideoCallButton();
    // The settings button while frames play: the speed on a gradient badge.
    void updateSettingsButton();
    // Tags the screen, unless a flow runs or all screens of a frame on the
    // main screen are shown at once.
    void startTaggingFlow();
    // The date picker above the range label: closed when open, else opened
    // on the shown frame's day.
    void toggleDatePicker();
    DatePickerController* datePicker() const;
    // Lifts a large window of the app above a full-screen timeline, or
    // gives it back its remembered level.
    void adjustLevel(QWidget* window);

    // --- Moments of the player's span and the annotations of the shown frame.
    // In date order.
    const std::vector<TimelineMoment>& moments() const;
    // Rebuilds the moments of the player's range: the tagged moments are
    // read off the main thread, and an answer for a range no longer shown
    // is dropped.
    void updateMoments();
    // The preview of the moment under the pointer, over its mark at a
    // fraction of the slider; an index past the list hides it.
    void showMomentPreview(int index, double position);
    // Pauses on the moment's frame.
    void openMoment(int index);
    // The shown frame changed: its moment hint, its windows once the player
    // rests on it and its desktop space, as the mode calls for.
    void frameDidChange(mnemix::Date date);
    // The windows of a frame are looked up once the paused player rested
    // on it this long.
    static constexpr double windowStateDelay = TimelineFrameAnnotations::windowStateDelay;
    // How long a launch that starts afresh holds the window back for the
    // recorder's newest frames.
    static constexpr double newestFramesWait = 5.0;
    // After the close, the time for the released decoders to end before
    // their memory is handed back.
    static constexpr int freedMemoryDelayMs = 500;
    // How long a reopen's refresh waits for the kept frame's first paint.
    static constexpr int firstPaintWaitMs = 100;
    // The shown frame's date; none once, right after the first launch.
    std::optional<mnemix::Date> currentFrameDate();

    // --- Zoom and span of the activity strip.
    ZoomLevel zoomLevel() const;
    // Nothing before the strip is set up.
    void setZoomLevel(ZoomLevel zoomLevel);
    void zoomIn();
    void zoomOut();
    // The strip's span as the range label names it at a zoom level.
    static QString rangeLabelText(ZoomLevel zoomLevel, mnemix::HalfOpenDateRange span);
    // The strip scrolled to a span: the label, its arrows and, below year
    // zoom, the player's range. `onlyPendingFilter` with no filter change
    // pending changes nothing.
    void intervalsDidScroll(mnemix::HalfOpenDateRange span, bool onlyPendingFilter);
    // A bar of the strip was picked: a seek into it, or at year zoom the
    // player's range.
    void intervalsDidSelect(mnemix::HalfOpenDateRange range);
    // The player reached the end of its frames at a speed: the neighbouring
    // span plays on; with none, a playback closes the timeline.
    void didFinishPlayback(mnemix::PlayerSpeed speed);

    // --- Layout of the view (loaded on first use of view()).
    // The player's rectangle inside the view's bounds for the recorded
    // screens, the selected one and the mode.
    QRectF playerFrame(const QRectF& bounds);
    void layoutControls(bool simplified);
    void setFrameDetailsVisible(bool visible);
    HintViewController* addTopHint(const QString& text, std::optional<QIcon> image,
                                   std::function<void()> onDismiss);
    void removeTopHint(HintViewController* hint);
    void showHideControlsHint(bool force);
    void showOverviewHint(const QString& text);
    void updateLoadingHint();
    void updateSearchHintPosition();
    void showSwipeHint();
    void scheduleFrameWindowOverlayUpdate();
    void scheduleOCRSelectViewUpdate();
    // Hides or shows the controls that go together (slider, bar, toolbar).
    void showControls();
    void hideControls(bool removeHint);
    bool controlsHidden() const;
    // The keyboard cheat sheet: shown when hidden, else hidden.
    void toggleCheatSheet();
    // Tags the shown frame as a like.
    void likeShownFrame();

    // --- State.
    const MnemixMode& mode() const { return mode_; }
    bool isFullscreen() const;
    bool pausedOnOpen() const { return pausedOnOpen_; }
    bool stateResetPending() const;
    int loadingTasks() const { return loadingTasks_; }
    mnemix::DateRange playerRange() const { return playerRange_; }
    const std::vector<std::int64_t>& frameCollection() const { return frameCollection_.frames(); }
    const std::optional<std::vector<mnemix::DateRange>>& searchResults() const { return searchResults_; }
    const std::optional<std::vector<mnemix::DateRange>>& filter() const { return filter_; }
    const std::vector<QPointer<HintViewController>>& topHints() const;
    // The recorded displays at the shown frame and the selected one (−1 for
    // all); the live-update tick keeps them.
    const std::vector<QRectF>& screens() const;
    int currentScreen() const;
    // A new screen set re-lays the player and shows the one screen, or all
    // of several; the same set keeps the user's choice.
    void setScreens(std::vector<QRectF> screens);
    // The box of the recorded screens, always holding the origin; zero
    // without screens.
    QRectF screensBoundingRect() const;
    // −1 for all screens; false for an index out of range.
    bool selectScreen(int index);
    // The small map of the screens: shown for two or more while the
    // controls are, its rectangles and the selection brought up to date.
    void updateSmallScreenView();
    // A click at a point of the small map: that screen, or all screens when
    // it is the one selected already.
    void toggleScreen(QPointF at, SmallScreenView* in);
    mnemix::FramePlayer* framePlayer() const;
    // --- Screen tagging: where the shown recorded screen is drawn (desktop
    // points, y up; zero without one), its part of the shown frame, and a
    // desktop rectangle in the shown screen's points.
    QRectF currentScreenDisplayRect() const;
    std::optional<QImage> currentScreenImage() const;
    QRectF recordedScreenRect(const QRectF& screenRect) const;
    void setCloseButtonShown(bool shown);
    // The desktop spaces with their activations, most recently active first.

signals:
    void mnemixModeWillLaunch();
    void mnemixModeDidLaunch();
    void mnemixModeDidQuit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Impl;
    friend struct Impl;
    // The keys act through the controller's own steps.
    friend class TimelineKeys;
    void loadView();
    void layoutView();
    void enterFullScreen();
    void enterWindowed();
    void fitToRecordedWindow(QSizeF size);
    void adjustLevelOfOtherWindows();
    void applyModeToControls();
    void refreshFromRecorder();
    void pauseCaptureWhileOpen();
    void retainDock(std::function<void()> onRetained);
    void releaseDock();
    void viewWillAppear();
    void viewDidAppear();
    void viewDidDisappear();
    // The hidden timeline keeps no movie decoder nor picture; the next show
    // decodes the frame again.
    void releasePlayersWhileHidden();
    void updateSpaces();
    void showContextMenu(QPoint globalPosition);
    // A frame function of the context menu, by its tag (extension × 1000 +
    // function): the extension hears the shown frame's position.
    void frameExtension(int tag);
    void updateSliderMarks();
    // What the frame details panel asks of this timeline.
    FrameDetailsServices frameDetailsServices();
    // The moment before or after the pinned mark, or the shown frame.
    std::optional<int> neighbouringMoment(bool forward) const;
    void cancelOrClose();
    // The timeline opened or closed as the launcher's toggle does.
    void toggleAsLauncher();
    void removeShowControlsHint();
    // Closes the date picker; true when one was open.
    bool closeDatePicker();
    void placeDatePicker();
    void updateDatePickerHighlight();
    void updateZoomButtons();
    void updateRangeLabel(mnemix::HalfOpenDateRange span);
    void updateRangeButtons(mnemix::HalfOpenDateRange span);
    void requestNextSegment();
    void requestPreviousSegment();
    void pageIntervals(int by);
    // The interval before the selected one; false at the first or with none.
    bool selectPreviousIntervalAtEnd();
    AppConfig& config() const;
    DockModeManager& dock() const;

    std::unique_ptr<Impl> d;

    MnemixModeServices services_;
    MnemixMode mode_;
    bool isFullscreenTransition_ = false;
    bool pausedOnOpen_ = false;
    std::optional<bool> firstLaunch_;
    bool dockRetained_ = false;
    bool lightWeightSeek_ = false;
    bool needConfigurePlayer_ = true;
    bool needApplyFilter_ = false;
    bool needUpdate_ = false;
    int loadingTasks_ = 0;
    mnemix::DateRange playerRange_{mnemix::Date::fromTimeIntervalSince1970(0),
                                   mnemix::Date::fromTimeIntervalSince1970(0)};
    FrameCollection frameCollection_;
    std::optional<std::vector<mnemix::DateRange>> searchResults_;
    std::optional<std::vector<mnemix::DateRange>> filter_;
    std::optional<std::vector<mnemix::DateRange>> spacesFilter_;
    std::string filterDescription_;
    std::vector<SpaceActivationTimes> spaces_;
    // The other application's window that was active when the timeline
    // opened.
    std::optional<std::uint32_t> lastActiveApp_;
};

}  // namespace tavrinox

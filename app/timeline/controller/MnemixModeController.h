#pragma once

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
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "timeline/controller/MnemixMode.h"
#include "timeline/controller/SpaceActivations.h"

class QWidget;
class QTimer;

namespace mnemix::sql {
class DatabasePool;
}

namespace tavrinox {

class AppConfig;
class DockModeManager;
class HintViewController;

// What the timeline asks of the recorder link. Every member may be absent:
// no link, nothing sent.
struct MnemixRecorderLink {
    // Asks whether capture runs; false when no request could be sent. The
    // reply may come on any thread.
    std::function<bool(std::function<void(bool running)> reply)> isRunning;
    // Clears the link's started flag and sends `stop`.
    std::function<void()> stop;
    // Sends `start:` with a completion that does nothing.
    std::function<void()> start;
};

// What the controller uses of the rest of the app; empty members take the
// app's own.
struct MnemixModeServices {
    // Default AppConfig::shared().
    AppConfig* config = nullptr;
    // The 45-minute state reset's timer. Default: Qt main-thread timers.
    mnemix::MainTimerFactory timers;
    // Default: theXPCManager()'s communicator.
    std::optional<MnemixRecorderLink> recorder;
    // Whether a call's audio is being recorded; default RecorderStatus.
    std::function<bool()> isAudioRecording;
    // Default DockModeManager::shared().
    DockModeManager* dock = nullptr;
    // Default the app's one frame reader.
    std::function<mnemix::FrameReader*()> frameReader;
    // Brings the app forward ahead of other apps; default: the window is
    // raised and activated when shown.
    std::function<void()> activateApp;
    // The desktop-space database; absent until the desktop-space
    // integration opens one.
    std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> spaceDatabase;
};

// The controller of the one timeline window: its modes and presentations,
// launch and quit, the pause of capture while it is open, the player's span
// and the controls around the player. Main thread only.
class MnemixModeController : public QObject {
    Q_OBJECT

public:
    // The window stays this long hidden before the next launch starts afresh.
    static constexpr double stateResetInterval = 2700.0;
    static constexpr double updateInterval = 0.1;
    // Space between the screen's edges and the window in a window.
    static constexpr double windowedInset = 40.0;

    // The process's one controller, made on first use.
    static MnemixModeController& shared();
    // The shared controller when it has been made, else null.
    static MnemixModeController* existing();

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

    // --- Layout of the view (loaded on first use of view()).
    // The player's rectangle inside the view's bounds for the recorded
    // screens, the selected one and the mode.
    QRectF playerFrame(const QRectF& bounds);
    void layoutControls(bool simplified);
    void setFrameDetailsVisible(bool visible);
    HintViewController* addTopHint(const QString& text, std::optional<QIcon> image,
                                   std::function<void()> onDismiss);
    void removeTopHint(HintViewController* hint);
    HintViewController* addBottomHint(const QString& text, std::function<void()> onDismiss);
    void showHideControlsHint(bool force);
    void showOverviewHint(const QString& text);
    void updateLoadingHint();
    void updateSearchHintPosition();
    void showSwipeHint();
    void animateSwipe(bool forward);
    void updateFrameWindowOverlay();
    void updateOCRSelectView();
    void scheduleFrameWindowOverlayUpdate();
    void scheduleOCRSelectViewUpdate();
    // Hides or shows the controls that go together (slider, bar, toolbar).
    void showControls();
    void hideControls(bool removeHint);

    // --- State.
    const MnemixMode& mode() const { return mode_; }
    bool isFullscreen() const { return isFullscreen_; }
    bool pausedOnOpen() const { return pausedOnOpen_; }
    bool stateResetPending() const;
    int loadingTasks() const { return loadingTasks_; }
    mnemix::DateRange playerRange() const { return playerRange_; }
    const std::vector<std::int64_t>& frameCollection() const { return frameCollection_; }
    const std::optional<std::vector<mnemix::DateRange>>& searchResults() const { return searchResults_; }
    const std::optional<std::vector<mnemix::DateRange>>& filter() const { return filter_; }
    const std::optional<std::vector<mnemix::DateRange>>& spacesFilter() const { return spacesFilter_; }
    const std::vector<QPointer<HintViewController>>& topHints() const { return topHints_; }
    // The recorded displays at the shown frame and the selected one (−1 for
    // all); the live-update tick keeps them.
    const std::vector<QRectF>& screens() const { return screens_; }
    int currentScreen() const { return currentScreen_; }
    void setScreens(std::vector<QRectF> screens, int currentScreen);
    mnemix::FramePlayer* framePlayer() const;
    // The desktop spaces with their activations, most recently active first.
    const std::vector<SpaceActivationTimes>& spaces() const { return spaces_; }

signals:
    void mnemixModeWillLaunch();
    void mnemixModeDidLaunch();
    void mnemixModeDidQuit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Impl;
    friend struct Impl;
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
    void updateOnTimer();
    void updateSpaces();
    AppConfig& config() const;
    DockModeManager& dock() const;

    std::unique_ptr<Impl> d;

    MnemixModeServices services_;
    MnemixMode mode_;
    bool isFullscreen_ = false;
    bool isFullscreenTransition_ = false;
    bool pausedOnOpen_ = false;
    std::optional<bool> firstLaunch_;
    bool dockRetained_ = false;
    bool initialWindowedMode_ = true;
    bool lightWeightSeek_ = false;
    bool needConfigurePlayer_ = true;
    bool needApplyFilter_ = false;
    bool needUpdate_ = false;
    int loadingTasks_ = 0;
    mnemix::DateRange playerRange_{mnemix::Date::fromTimeIntervalSince1970(0),
                                   mnemix::Date::fromTimeIntervalSince1970(0)};
    std::vector<std::int64_t> frameCollection_;
    std::optional<std::vector<mnemix::DateRange>> searchResults_;
    std::optional<std::vector<mnemix::DateRange>> filter_;
    std::optional<std::vector<mnemix::DateRange>> spacesFilter_;
    std::string filterDescription_;
    std::vector<QPointer<HintViewController>> topHints_;
    std::vector<QRectF> screens_;
    int currentScreen_ = 0;
    std::vector<SpaceActivationTimes> spaces_;
};

}  // namespace tavrinox

#pragma once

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

class QWidget;
class QTimer;


namespace tavrinox {

class AppConfig;
class DockModeManager;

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
    // Brings the app forward ahead of other apps; default raises the
    // timeline window.
    std::function<void()> activateApp;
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
    void reloadFrames(std::optional<mnemix::Date> seekTo = std::nullopt);
    void setSpeed(mnemix::PlayerSpeed speed);
    void clearSearchAndFilters();

    // --- State.
    const MnemixMode& mode() const { return mode_; }
    bool isFullscreen() const { return isFullscreen_; }
    bool pausedOnOpen() const { return pausedOnOpen_; }
    bool stateResetPending() const { return stateResetTimerPending_; }
    int loadingTasks() const { return loadingTasks_; }
    mnemix::DateRange playerRange() const { return playerRange_; }
    const std::vector<std::int64_t>& frameCollection() const { return frameCollection_; }
    const std::optional<std::vector<mnemix::DateRange>>& searchResults() const { return searchResults_; }
    const std::optional<std::vector<mnemix::DateRange>>& filter() const { return filter_; }
    const std::optional<std::vector<mnemix::DateRange>>& spacesFilter() const { return spacesFilter_; }
    void setFilter(std::vector<mnemix::DateRange> ranges, std::string description);
    mnemix::FramePlayer* framePlayer() const;

signals:
    void mnemixModeWillLaunch();
    void mnemixModeDidLaunch();
    void mnemixModeDidQuit();

private:
    struct Impl;
    std::unique_ptr<Impl> d;

    MnemixModeServices services_;
    MnemixMode mode_;
    bool isFullscreen_ = false;
    bool pausedOnOpen_ = false;
    bool stateResetTimerPending_ = false;
    int loadingTasks_ = 0;
    mnemix::DateRange playerRange_{mnemix::Date::fromTimeIntervalSince1970(0),
                                   mnemix::Date::fromTimeIntervalSince1970(0)};
    std::vector<std::int64_t> frameCollection_;
    std::optional<std::vector<mnemix::DateRange>> searchResults_;
    std::optional<std::vector<mnemix::DateRange>> filter_;
    std::optional<std::vector<mnemix::DateRange>> spacesFilter_;
};

}  // namespace tavrinox

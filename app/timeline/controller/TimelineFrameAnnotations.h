#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/Date.h"
#include "common/MainTimer.h"
#include "history/HistorizedActiveWindowState.h"
#include "tags/TimelineMoment.h"
#include "timeline/controller/MnemixMode.h"

namespace tavrinox {

class AppConfig;
class HintViewController;
struct MnemixModeServices;
struct TimelineViews;

// What the timeline lays over the shown frame, by mode: the hint of the
// moment it belongs to with its mark pinned and its tagged area outlined,
// the active desktop space, and, once the paused player rested on it, its
// windows from the window history (the focused one outlined, the frame
// details of it; while it plays, the details alone, every 0.3 s); and whether X-Ray's window outlines and the
// text selection can be used while a search or the filter panel is in the way. The timeline controller owns
// one. Main thread only, but for the window history's read.
class TimelineFrameAnnotations {
public:
    struct Host {
        // Context of the deferred updates: they die with it.
        QObject* owner = nullptr;
        std::function<const MnemixModeServices&()> services;
        std::function<AppConfig&()> config;
        std::function<MnemixMode::Kind()> mode;
        std::function<const std::vector<TimelineMoment>&()> moments;
        std::function<const std::vector<QRectF>&()> screens;
        std::function<QRectF()> screensBoundingRect;
        std::function<bool(int)> selectScreen;
        std::function<HintViewController*(const QString&, std::optional<QIcon>, std::function<void()>)>
            addTopHint;
        std::function<void(HintViewController*)> removeTopHint;
        std::function<void()> layoutView;
        std::function<void()> updateSearchHintPosition;
        std::function<void(bool removeHint)> hideControls;
        std::function<void()> showControls;
        // False once the timeline is gone: a late answer is dropped.
        std::function<std::weak_ptr<bool>()> alive;
    };

    // The windows of a frame are looked up once the paused player rested
    // on it this long.
    static constexpr double windowStateDelay = 0.3;

    TimelineFrameAnnotations(TimelineViews& views, Host host);

    // The shown frame changed.
    void frameDidChange(mnemix::Date date);
    // The player stopped on its frame: the frame's windows are looked up.
    void playerDidPause();
    // The next annotated frame of a moment shows the screen of its tagged
    // area (a moment opened from the slider).
    void switchToSnapshotScreen() { switchToSnapshotScreen_ = true; }

    // X-Ray's window outlines: an outline opened (the controls go away
    // meanwhile) or back to idle with the details put away.
    bool windowOverlayActive() const { return windowOverlayActive_; }
    void windowOverlayDidChangeActive(bool active);
    void deactivateWindowOverlay();
    // The text selection lies over the outlines and takes the pointer's
    // moves; a click outside its text opens or closes the outline.
    void textSelectionAllowsOutlines(bool canShow);
    void clickOutsideText();

    void updateFrameWindowOverlay();
    void updateOCRSelectView();
    void scheduleFrameWindowOverlayUpdate();
    void scheduleOCRSelectViewUpdate();

private:
    void updateFrameHint(mnemix::Date date);
    // The frame's windows, for the details and, with `outlines`, X-Ray's
    // outlines and the focused window's.
    void resetWindowOverlays(mnemix::Date date, bool outlines);
    void loadWindowState(mnemix::Date date, bool outlines);
    void applyWindowState(mnemix::HistorizedActiveWindowState::Result result, mnemix::Date date,
                          bool outlines);
    void followPlayedFrames();
    void lookUpPlayedFrame();
    void updateActiveSpace(mnemix::Date date);

    TimelineViews& v_;
    Host host_;
    // The windows of the shown frame, front first, for the window overlay.
    std::vector<mnemix::ActiveWindow> frameWindows_;
    // The hint of the moment the shown frame belongs to.
    QPointer<HintViewController> frameHint_;
    // The pending window lookup of the frame the paused player rests on.
    std::unique_ptr<mnemix::MainTimer> windowOverlayDebounce_;
    // While the player plays: one lookup at a time, of the frame shown
    // when it starts.
    std::unique_ptr<mnemix::MainTimer> playedLookup_;
    bool playedLookupPending_ = false;
    bool windowOverlayActive_ = false;
    // The controls were shown when a window was picked.
    bool restoreControls_ = false;
    bool switchToSnapshotScreen_ = false;
};

}  // namespace tavrinox

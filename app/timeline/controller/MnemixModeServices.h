#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>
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
#include "history/HistorizedActiveWindowState.h"
#include "tags/TimelineMoment.h"

class QWidget;

namespace mnemix::sql {
class DatabasePool;
}

namespace tavrinox {

class AppConfig;
class DatePickerController;
class DockModeManager;
struct MnemixFilterServices;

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

// The position of the shown frame as extensions hear it.
struct PositionUpdateMessage {
    // Frame time in 1/600 s since 1970.
    std::int64_t position = 0;
    // The same in seconds.
    double timestamp = 0;
    // {"position": …, "timestamp": …}
    QByteArray toJson() const;
};

// A function an extension offers for a frame: its menu title and the event
// the extension hears when it is chosen.
struct FrameFunction {
    std::string title;
    std::string event;
};
struct FrameExtension {
    std::string id;
    std::vector<FrameFunction> functions;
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
    // The active X window when it belongs to another application (none
    // when it is ours), and a request to make a window active again: the
    // application the user came from gets the focus back at quit. Default:
    // the window manager's.
    std::function<std::optional<std::uint32_t>()> otherAppWindow;
    std::function<void(std::uint32_t window)> activateWindow;
    // The floating button's window, whose screen the timeline opens on;
    // default: the app's floating button, when it was made.
    std::function<QWidget*()> floatingButtonWindow;
    // The desktop-space database; absent until the desktop-space
    // integration opens one.
    std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> spaceDatabase;
    // The focus periods of windows whose names match a full-text query, as
    // closed ranges in row order; throws on a failed read. Default: the
    // system monitor's activity queries.
    std::function<std::vector<mnemix::DateRange>(const std::string& matching)> focusRanges;
    // The recorded displays' frames at a date; default: the system monitor's
    // activity database.
    std::function<std::vector<QRectF>(mnemix::Date)> screenFramesAt;
    // Publishes an event with JSON data on a channel of the extensions' bus.
    // Default (handed in by the extension platform, as its other hooks
    // here and the tour's: upperRoomServices): the app's extension host,
    // which drops it while no bus runs.
    std::function<void(const std::string& channel, const std::string& event, const QByteArray& data)>
        publishToExtensions;
    // The private extensions' frame functions in their order, and the
    // message to one extension on the bus's messages channel. Default: the
    // app's extension manager.
    std::function<std::vector<FrameExtension>()> frameExtensions;
    std::function<void(const std::string& extensionId, const std::string& event, const QByteArray& data)>
        sendToExtension;
    // The like of the L key, the context menu and the side menu. Default:
    // the app's tag maker.
    std::function<void()> likeFrame;
    // Starts tagging the screen (the tagging flow's initial state), and
    // whether the flow is idle. Absent until tag capture lands: the tagging
    // button and menu item do nothing.
    std::function<void()> startTaggingFlow;
    std::function<bool()> taggingFlowIdle;
    // Whether the product tour shows its steps: the timeline's keys then
    // pass on. Default: the app's tour guide; none, no tour.
    std::function<bool()> tourRunning;
    // The contents of the toolbar's popovers (the side menu under the
    // settings button, the location panel under the location button), of
    // the date picker over the range label and the keyboard cheat sheet.
    // Each is made in the frame it is given. The side menu and the cheat
    // sheet are absent until those panels land: their button or key opens
    // nothing. Default location panel and calendar: the app's own.
    std::function<QWidget*(QWidget* frame)> settingsMenu;
    std::function<QWidget*(QWidget* frame)> locationPanel;
    // The shown moment for the location panel. Default: its date and the
    // place recorded by then.
    std::function<void(mnemix::Date)> showLocationAt;
    // The location panel opened or closed: a tour step pointing at its
    // button places itself again. Default: the product tour's guide; none,
    // nothing.
    std::function<void()> locationPanelToggled;
    // Changes where the filter panel reads its entries (tests give their
    // own); by default it reads the activity database.
    std::function<void(MnemixFilterServices&)> filterServices;
    std::function<QWidget*(DatePickerController& picker)> datePickerCalendar;
    std::function<QWidget*(QWidget* view)> cheatSheet;
    // A short status over the screen ("Frame copied!") for some seconds.
    // Default: the app's status popups.
    std::function<void(const QString& text, double seconds)> showStatus;
    // The player's clock and picture; default the real ones.
    mnemix::FramePlayer::Services player;
    // Today and yesterday of the knob's label; default Date::now.
    std::function<mnemix::Date()> now;
    // Every tagged moment in date order; called off the main thread.
    // Default: the system monitor's activity database.
    std::function<std::vector<TaggedMomentRow>()> taggedMoments;
    // The calls and audio captures the call details hold. Absent until call
    // details land: no call is marked.
    std::function<std::vector<MomentCall>()> calls;
    // The creation dates of the phone screenshots synced here, ascending.
    // Absent: none is marked.
    std::function<std::vector<mnemix::Date>()> phoneScreenshots;
    // The windows open at a date; the answer may come on any thread.
    // Default: the window history of the activity database, read off the
    // main thread.
    std::function<void(mnemix::Date, std::function<void(mnemix::HistorizedActiveWindowState::Result)>)>
        windowStateAt;
    // Hears the date of every new shown frame, for the window details to
    // load its tabs. Absent: nothing is loaded.
    std::function<void(mnemix::Date)> loadWindowDetails;
    // The call details: every shown moment (none without a frame), each new
    // span of frames, the current call put in front, a playing call paused,
    // whether a call covers the shown moment, the calls window put away,
    // and Space for the call's audio (true when it took the key). Absent: no
    // call details.
    std::function<void(std::optional<mnemix::Date>)> callDetailsMoment;
    std::function<void()> reloadCalls;
    std::function<void()> showCallDetails;
    std::function<void()> pauseCallPlayback;
    std::function<bool()> hasCurrentCall;
    std::function<void()> orderOutCallWindow;
    std::function<bool()> toggleCallPlayback;
};

}  // namespace tavrinox

#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

// What the desktop session reports about sleep, the lock screen, the
// screensaver and whether this is the active session.
enum class SessionEventKind {
    willSleep,
    didWake,
    screensDidSleep,
    screensDidWake,
    screenLocked,
    screenUnlocked,
    screenSaverStarted,
    screenSaverStopped,
    sessionBecameActive,
    sessionResignedActive,
};

struct SessionEvent {
    SessionEventKind kind;
    // The source's own words for what it saw (interface, member and value),
    // kept with the stored notification.
    std::string description;
};

// The session's state as far as a source can tell now; unset where it cannot.
struct SessionSnapshot {
    std::optional<bool> locked;
    std::optional<bool> sessionActive;
    std::optional<bool> screenSaverActive;
};

// One source of session events. Events are delivered on the main thread;
// each change is reported once, also when two signals of the service tell
// the same (logind's Lock and LockedHint).
class SessionEventSource {
public:
    using Handler = std::function<void(const SessionEvent&)>;
    virtual ~SessionEventSource() = default;
    // An empty handler drops events.
    virtual void setHandler(Handler handler) = 0;
    // Asks the service now; a source that cannot reach it answers nothing.
    virtual SessionSnapshot snapshot() = 0;
};

}  // namespace platform

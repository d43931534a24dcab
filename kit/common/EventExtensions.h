#pragma once

#include <sys/types.h>

#include <QPointF>
#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/Date.h"
#include "platform/RunningApplication.h"

namespace mnemix {

// The kind of an input event, by the raw values the monitors store.
struct EventType {
    enum : std::uint32_t {
        leftMouseDown = 1,
        leftMouseUp = 2,
        rightMouseDown = 3,
        rightMouseUp = 4,
        mouseMoved = 5,
        leftMouseDragged = 6,
        rightMouseDragged = 7,
        mouseEntered = 8,
        mouseExited = 9,
        keyDown = 10,
        keyUp = 11,
        flagsChanged = 12,
        scrollWheel = 22,
        otherMouseDown = 25,
        otherMouseUp = 26,
        otherMouseDragged = 27,
    };

    std::uint32_t rawValue = 0;

    // The readable name, or "EventType(rawValue: <n>)" for a value without one.
    std::string name() const;
    bool operator==(const EventType&) const = default;
};

// Modifier bits of an event (Option is Alt, Command is Control).
namespace ModifierFlags {
inline constexpr std::uint64_t capsLock = 1u << 16;
inline constexpr std::uint64_t shift = 1u << 17;
inline constexpr std::uint64_t control = 1u << 18;
inline constexpr std::uint64_t option = 1u << 19;
inline constexpr std::uint64_t command = 1u << 20;
}  // namespace ModifierFlags

// An input event as the monitors see it (filled from XInput2). The key fields
// stay inside the process: no text made from an event holds them.
struct InputEvent {
    EventType type;
    // Seconds since system start-up (CLOCK_MONOTONIC).
    double timestamp = 0;
    std::uint64_t modifierFlags = 0;
    // Pointer position in global screen coordinates (origin at the main
    // screen's bottom-left corner, y up).
    QPointF location;
    std::uint32_t windowNumber = 0;
    int clickCount = 0;
    int buttonNumber = 0;
    double deltaX = 0;
    double deltaY = 0;
    bool isARepeat = false;

    // Private: what was typed.
    std::uint16_t keyCode = 0;
    std::uint32_t keysym = 0;
    std::string characters;
    std::string charactersIgnoringModifiers;

    // The wall-clock moment of the event: now moved back by its age.
    Date date() const;

    // A one-line debugging text in "key=value" pieces; it never contains the
    // key code, keysym or characters.
    std::string debugDescription() const;

    // debugDescription() without the type, time and zero-valued pieces.
    std::string cleanedDescription() const;

    // Seconds since start-up of an X server time (milliseconds of the
    // monotonic clock, wrapping at 32 bits) of this machine's server.
    static double timestampFromServerTime(std::uint32_t serverTimeMs);
};

// Seconds since system start-up (CLOCK_MONOTONIC).
double systemUptime();

// Shortens an event's debugging text: drops the pieces keyed "NSEvent:",
// "type", "chars", "unmodchars", "keyCode", "time" (a quoted value that runs
// over blanks is dropped whole) and the zero-valued pieces; the rest keeps its
// order, joined by single blanks.
std::string cleanedDescription(std::string_view debugDescription);

// Whether an Option (Alt) key is held down, left one first; false without a
// display.
bool optionKeyPressed();

// The application a workspace notification is about (made from /proc and
// the X client, see platform/RunningApplication.h).
using RunningApplication = platform::RunningApplication;

inline constexpr const char* NSWorkspaceApplicationKey = "NSWorkspaceApplicationKey";

struct Notification {
    std::string name;
    std::optional<std::map<std::string, std::any>> userInfo;
};

// The RunningApplication under NSWorkspaceApplicationKey; none without user
// information, without the entry, or for a value of another type.
std::optional<RunningApplication> runningApplication(const Notification& notification);

}  // namespace mnemix

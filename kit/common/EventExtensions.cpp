#include "common/EventExtensions.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <ctime>
#include <vector>

#include "platform/x11/Keyboard.h"

namespace mnemix {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

constexpr std::array<std::string_view, 6> droppedKeys = {"NSEvent:",   "type",    "chars",
                                                         "unmodchars", "keyCode", "time"};
constexpr std::array<std::string_view, 8> zeroPieces = {"win=0x0",  "winNum=0",        "ctxt=0x0",
                                                        "repeat=0", "deltaX=0.000000", "deltaY=0.000000",
                                                        "count:0",  "flags=0"};

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& list) {
    for (auto item : list)
        if (item == text) return true;
    return false;
}

}  // namespace

std::string EventType::name() const {
    static const std::map<std::uint32_t, const char*> names = {
        {1, "leftMouseDown"},
        {2, "leftMouseUp"},
        {3, "rightMouseDown"},
        {4, "rightMouseUp"},
        {5, "mouseMoved"},
        {6, "leftMouseDragged"},
        {7, "rightMouseDragged"},
        {8, "mouseEntered"},
        {9, "mouseExited"},
        {10, "keyDown"},
        {11, "keyUp"},
        {12, "flagsChanged"},
        {13, "appKitDefined"},
        {14, "systemDefined"},
        {15, "applicationDefined"},
        {16, "periodic"},
        {17, "cursorUpdate"},
        {18, "rotate"},
        {19, "beginGesture"},
        {20, "endGesture"},
        {22, "scrollWheel"},
        {23, "tabletPoint"},
        {24, "tabletProximity"},
        {25, "otherMouseDown"},
        {26, "otherMouseUp"},
        {27, "otherMouseDragged"},
        {29, "gesture"},
        {30, "magnify"},
        {31, "swipe"},
        {32, "smartMagnify"},
        {33, "quickLook"},
        {34, "pressure"},
        {37, "directTouch"},
    };
    auto it = names.find(rawValue);
    if (it != names.end()) return it->second;
    return fmt::format("EventType(rawValue: {})", rawValue);
}

double systemUptime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

Date InputEvent::date() const {
    return Date::now().addingTimeInterval(timestamp - systemUptime());
}

double InputEvent::timestampFromServerTime(std::uint32_t serverTimeMs) {
    // The server stamps events with the low 32 bits of its monotonic clock in
    // milliseconds; the difference to ours is the event's age, also across a
    // wrap.
    const double now = systemUptime();
    const auto nowMs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now * 1000.0));
    const auto age = static_cast<std::int32_t>(nowMs - serverTimeMs);
    return now - age / 1000.0;
}

std::string InputEvent::debugDescription() const {
    // Key code, keysym and characters are left out on purpose: the text may
    // end up in logs.
    std::string text = fmt::format("NSEvent: type={} loc=({:g},{:g}) time={:.1f} ", type.name(), location.x(),
                                   location.y(), timestamp);
    text += modifierFlags == 0 ? std::string("flags=0") : fmt::format("flags=0x{:x}", modifierFlags);
    text += fmt::format(" win=0x0 winNum={} ctxt=0x0", windowNumber);
    switch (type.rawValue) {
        case EventType::keyDown:
        case EventType::keyUp:
            text += fmt::format(" repeat={}", isARepeat ? 1 : 0);
            break;
        case EventType::scrollWheel:
            text += fmt::format(" deltaX={:.6f} deltaY={:.6f} count:0", deltaX, deltaY);
            break;
        case EventType::leftMouseDown:
        case EventType::leftMouseUp:
        case EventType::rightMouseDown:
        case EventType::rightMouseUp:
        case EventType::otherMouseDown:
        case EventType::otherMouseUp:
            text += fmt::format(" evNum=0 click={} buttonNumber={}", clickCount, buttonNumber);
            break;
        default:
            break;
    }
    return text;
}

std::string InputEvent::cleanedDescription() const {
    return mnemix::cleanedDescription(debugDescription());
}

std::string cleanedDescription(std::string_view debugDescription) {
    std::string out;
    bool insideDroppedQuote = false;
    for (std::string_view piece : split(debugDescription, ' ')) {
        if (insideDroppedQuote) {
            // A quoted value with blanks (typed text) goes with its key.
            if (piece.back() == '"') insideDroppedQuote = false;
            continue;
        }
        const auto parts = split(piece, '=');
        if (parts.empty()) continue;  // only "=" signs: nothing to keep
        if (isOneOf(parts.front(), droppedKeys)) {
            const auto equals = piece.find('=');
            if (equals != std::string_view::npos) {
                const std::string_view value = piece.substr(equals + 1);
                insideDroppedQuote =
                    !value.empty() && value.front() == '"' && (value.size() == 1 || value.back() != '"');
            }
            continue;
        }
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) joined += '=';
            joined += parts[i];
        }
        if (isOneOf(std::string_view(joined), zeroPieces)) continue;
        if (!out.empty()) out += ' ';
        out += joined;
    }
    return out;
}

bool optionKeyPressed() {
    platform::Keyboard keyboard;
    return keyboard.isMacKeyDown(58) || keyboard.isMacKeyDown(61);
}

std::optional<RunningApplication> runningApplication(const Notification& notification) {
    if (!notification.userInfo) return std::nullopt;
    auto it = notification.userInfo->find(NSWorkspaceApplicationKey);
    if (it == notification.userInfo->end()) return std::nullopt;
    if (const auto* application = std::any_cast<RunningApplication>(&it->second)) return *application;
    return std::nullopt;
}

}  // namespace mnemix

#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

// What the desktop session offers, asked of D-Bus and the sound server with
// short time-outs; a service that can't be asked counts as absent.
namespace desktop {

enum class Bus { session, system };

// A bus name that has an owner now or can be activated.
bool serviceAvailable(Bus bus, const std::string& name, int timeoutMs);

// The accessibility bus's "IsEnabled" switch (org.a11y.Status on the
// session bus's org.a11y.Bus); turning it on makes the toolkits put their
// windows on the accessibility bus. A failed switch is logged.
bool accessibilityEnabled(int timeoutMs);
// The same, none when the session bus has no launcher to ask (a session bus
// of its own, as through sudo).
std::optional<bool> accessibilitySwitch(int timeoutMs);
void enableAccessibility(int timeoutMs);

// Whether a notification server runs; none when the bus did not answer.
// `completion` runs later on the calling thread's event loop.
void notificationServerPresent(int timeoutMs, std::function<void(std::optional<bool>)> completion);

// A sound source that is not the monitor of an output (PulseAudio or
// PipeWire through pactl, else ALSA's capture devices).
bool hasCaptureSource(int timeoutMs);

// Asks the session's file manager to show a file selected in its folder
// (org.freedesktop.FileManager1); without one the folder opens with the
// desktop's opener. Does not wait for an answer.
void revealInFileManager(const std::string& path);

}  // namespace desktop
}  // namespace platform

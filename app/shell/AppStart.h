#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "shell/AppDelegate.h"

namespace tavrinox {

class AppConfig;
class MnemixModeController;

// The folders and storage limits of this run, from the configuration: its
// recordings and extras folders (made at the first read) and its limits.
// Throws AppConfigError when a folder cannot be made.
LaunchPaths launchPathsFromConfig(AppConfig& config);

// The launch's modifier bits from an X modifier mask: Command is Ctrl,
// Option is Alt, Control is Super/Meta, and caps lock counts.
std::uint32_t modifierFlagsFromXMask(std::uint16_t mask);
// The keys held on $DISPLAY now; none without a display.
std::uint32_t currentModifierFlags();

// Headless runs answer the modal alerts without a user: with
// PILVAR_ALERT_ANSWER=<n> set, every alert is logged ("modal alert: <text>")
// and answered with its button n (0 = the first). Unset, the real dialog
// shows. Only the app start reads it.
void answerAlertsFromEnvironment(const std::map<std::string, std::string>& environment);

// Makes the timeline window once, hidden, with its presentation applied, and
// gives its X window id (made without mapping the window), so the recorder
// can be told to leave it alone before it first shows.
std::uint32_t makeTimelineWindow(MnemixModeController& controller, AppConfig& config);

}  // namespace tavrinox

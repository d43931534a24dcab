#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "AppDelegate.h"

namespace platform {
class UserDefaults;
}

namespace tavrinox {

// The folders and storage limits of this run: the base folder is $T52_BASE,
// else the folder stored under "baseURL" (a file URL or an absolute path;
// anything else is logged and ignored), else $XDG_DATA_HOME/Pilvar; the
// recordings are its "Recordings" folder, created (0700) when missing.
LaunchPaths launchPathsFromSettings(const std::map<std::string, std::string>& environment,
                                    const platform::UserDefaults& defaults,
                                    const std::string& bundleIdentifier);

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

// The process environment as a map.
std::map<std::string, std::string> processEnvironment();

}  // namespace tavrinox

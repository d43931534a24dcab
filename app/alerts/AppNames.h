#pragma once

#include <string>
#include <vector>

namespace tavrinox {

// Names of notices that reach past one window.
namespace AppNotificationName {
// Sent to the companion launcher program, with the app's bundle identifier
// as object, to make it quit.
inline constexpr char killLauncher[] = "killLauncher";
}  // namespace AppNotificationName

// The companion launcher's bundle identifier: the app's own followed by
// ".launcher".
std::string launcherBundleIdentifier(const std::string& appBundleIdentifier);

// Tells a running companion launcher to quit: when one of
// `runningBundleIdentifiers` is the launcher's, posts "killLauncher" on the
// session bus with the app's bundle identifier as object. Returns whether
// it posted.
bool dismissLauncherHelper(const std::string& appBundleIdentifier,
                           const std::vector<std::string>& runningBundleIdentifiers);
// The same over the applications that have windows on the display now.
bool dismissLauncherHelper();

}  // namespace tavrinox

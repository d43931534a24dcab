#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/EventExtensions.h"
#include "common/MainTimer.h"

namespace mnemix {

// What bringing a browser up uses of the desktop. Each has a default; tests
// replace them. Main thread only.
struct BrowserLaunchEnvironment {
    // The desktop file of the application known under a bundle identifier;
    // none when it is not installed.
    std::function<std::optional<std::string>(const std::string& bundleId)> applicationLocation;
    // Starts the program of a desktop file with extra arguments, detached
    // (the browser is the user's, not ours); the reason when it cannot.
    std::function<std::optional<std::string>(const std::string& location,
                                             const std::vector<std::string>& arguments)>
        launchApplication;
    // The running applications, as the workspace sees them.
    std::function<std::vector<RunningApplication>()> runningApplications;
    // The start time-outs and the polls that wait for a launched browser.
    MainTimerFactory timers;
    double observeInterval = 0.5;

    static BrowserLaunchEnvironment& shared();
    // Everything back to the defaults.
    static void reset();
};

// The launch arguments that open a browser in one of its profiles: "-P
// <profile>" for Firefox, "--profile-directory=<profile>" for the Chromium
// family. Linux browsers have no profile menu that another program could
// press, but all of them take the profile on their command line, and a
// running one hands it to its open instance.
std::vector<std::string> profileLaunchArguments(const std::string& bundleId, const std::string& profile);

// Whether a running application is the one a bundle identifier names: the
// identifier itself, or a desktop id or executable the platform table gives
// it.
bool isApplication(const RunningApplication& application, const std::string& bundleId);

}  // namespace mnemix

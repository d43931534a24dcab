#pragma once

#include <functional>
#include <string>

namespace tavrinox {

// Updates come through the system's package manager: the app has no update
// feed and never downloads or runs an installer. "Check for Updates" says
// which version is installed and where updates come from.
std::string installedVersionReport(const std::string& version);

// Shows the report in an alert (not waited for); `ended` runs when the user
// answered, for a launch that waits for the check.
void checkForUpdates(std::function<void()> ended = {});

}  // namespace tavrinox

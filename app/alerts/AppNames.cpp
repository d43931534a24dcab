#include "alerts/AppNames.h"

#include <algorithm>

#include "config/AppConfig.h"
#include "monitor/WindowMonitor/MonitorWorkspace.h"
#include "platform/session/DistributedNotifications.h"

namespace tavrinox {

std::string launcherBundleIdentifier(const std::string& appBundleIdentifier) {
    return appBundleIdentifier + ".launcher";
}

bool dismissLauncherHelper(const std::string& appBundleIdentifier,
                           const std::vector<std::string>& runningBundleIdentifiers) {
    const std::string launcher = launcherBundleIdentifier(appBundleIdentifier);
    if (std::find(runningBundleIdentifiers.begin(), runningBundleIdentifiers.end(), launcher) ==
        runningBundleIdentifiers.end())
        return false;
    return platform::distributed::post(AppNotificationName::killLauncher, appBundleIdentifier);
}

bool dismissLauncherHelper() {
    std::vector<std::string> running;
    for (const auto& application : mnemix::X11MonitorWorkspace().runningApplications())
        if (application.bundleIdentifier) running.push_back(application.bundleIdentifier->toStdString());
    return dismissLauncherHelper(AppConfig::bundleIdentifier(), running);
}

}  // namespace tavrinox

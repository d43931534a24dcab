#include "cloud/PhoneScreenshots.h"

#include "cloud/MobileSyncManager.h"

namespace tavrinox {

void startPhoneScreenshotSync(const std::filesystem::path& folder) {
    static bool started = false;
    if (started || !mnemix::backend::configuredBackend().account ||
        !mnemix::backend::configuredBackend().account->currentUser())
        return;
    started = true;
    mnemix::cloud::MobileSyncManager::shared().startMonitoringScreenshots(folder);
}

std::vector<mnemix::Date> phoneScreenshotDates() {
    std::vector<mnemix::Date> dates;
    for (const auto& screenshot : mnemix::cloud::MobileSyncManager::shared().allScreenshots())
        dates.push_back(screenshot->creationDate());
    return dates;
}

}  // namespace tavrinox

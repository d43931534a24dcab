#include "cloud/PhoneScreenshots.h"

#include "cloud/MobileSyncManager.h"

namespace tavrinox {

namespace {
// The sync's instance is made at the first start, over the backend the
// launch configured, never earlier.
bool started = false;
}  // namespace

void startPhoneScreenshotSync(const std::filesystem::path& folder) {
    if (started || !mnemix::backend::configuredBackend().account ||
        !mnemix::backend::configuredBackend().account->currentUser())
        return;
    started = true;
    mnemix::cloud::MobileSyncManager::shared().startMonitoringScreenshots(folder);
}

std::vector<mnemix::Date> phoneScreenshotDates() {
    std::vector<mnemix::Date> dates;
    for (const auto& screenshot : phoneScreenshots()) dates.push_back(screenshot->creationDate());
    return dates;
}

std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>> phoneScreenshots() {
    if (!started) return {};
    const auto& all = mnemix::cloud::MobileSyncManager::shared().allScreenshots();
    return {all.begin(), all.end()};
}

}  // namespace tavrinox

#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "common/Date.h"

namespace mnemix::cloud {
class MobileScreenshot;
}

namespace tavrinox {

// Starts the process's phone-screenshot sync into `folder` the first time
// an account is signed in; later calls do nothing.
void startPhoneScreenshotSync(const std::filesystem::path& folder);
// When the synced phone screenshots were taken, oldest first.
std::vector<mnemix::Date> phoneScreenshotDates();
// The synced phone screenshots, oldest first; none before the sync started.
// Main thread.
std::vector<std::shared_ptr<const mnemix::cloud::MobileScreenshot>> phoneScreenshots();

}  // namespace tavrinox

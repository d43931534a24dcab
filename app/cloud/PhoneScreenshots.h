#pragma once

#include <filesystem>
#include <vector>

#include "common/Date.h"

namespace tavrinox {

// Starts the process's phone-screenshot sync into `folder` the first time
// an account is signed in; later calls do nothing.
void startPhoneScreenshotSync(const std::filesystem::path& folder);
// When the synced phone screenshots were taken, oldest first.
std::vector<mnemix::Date> phoneScreenshotDates();

}  // namespace tavrinox

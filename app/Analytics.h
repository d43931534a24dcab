#pragma once

#include <string>

#include "platform/CrashReporting.h"

namespace tavrinox {

// Records a usage event with its properties in the local event log (info
// level); nothing leaves the machine. Safe from any thread.
void trackAnalyticsEvent(const std::string& event, const platform::CrashEventExtras& properties = {});

}  // namespace tavrinox

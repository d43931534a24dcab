#pragma once

#include <string>

#include "account/Analytics.h"
#include "platform/CrashReporting.h"

namespace tavrinox {

// Records a usage event with its properties through the analytics client:
// the local event log (info level), and the configured endpoint when one is
// set. Safe from any thread.
void trackAnalyticsEvent(const std::string& event, const platform::CrashEventExtras& properties = {});
// One of the kit's events: by its text here, and to the kit's own object,
// which keeps nothing of it. Main thread only.
void trackAnalyticsEvent(mnemix::LogEvent event, const platform::CrashEventExtras& properties = {});

}  // namespace tavrinox

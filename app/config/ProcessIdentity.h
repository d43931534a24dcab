#pragma once

#include "platform/LogFile.h"

namespace tavrinox {

// Names a process of the app once its application object exists: its name
// and version (library entries are matched against the version), its lines
// in the one log file tagged with `role`, and the log subsystem and defaults
// domain of the bundle identifier. Every program and role of the app calls
// it, so they all log and read the defaults alike.
void setUpProcessIdentity(
    const char* role, platform::StandardStreams streams = platform::StandardStreams::captureWhenDiscarded);

}  // namespace tavrinox

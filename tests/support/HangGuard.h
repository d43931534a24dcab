#pragma once

#include <chrono>

namespace testsupport {

// How long a test waits for what should happen (a condition, a process, a
// reply). It only guards against a hang: a loaded 2-core machine running
// the whole suite can take many seconds to start a process or paint a
// window, and only a failing wait spends it. A wait whose length the test
// relies on states its own.
inline constexpr std::chrono::seconds hangGuard{60};
// The same, for the waits of Qt that take milliseconds as an int.
inline constexpr int hangGuardMs = static_cast<int>(std::chrono::milliseconds(hangGuard).count());

}  // namespace testsupport

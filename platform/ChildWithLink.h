#pragma once

#include <QProcess>

namespace platform {

// Starts the process set up in `process` with `linkEnd` as its descriptor 3
// (open across the exec, and closed on this side once started), ending it
// with this process, even when this one is killed. Call from the main
// thread: the signal follows the thread that forks. Waits up to `msecs` for
// the start; false with process.errorString() on failure.
bool startWithLink(QProcess& process, int linkEnd, int msecs = 30000);

}  // namespace platform

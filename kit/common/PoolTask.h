#pragma once

#include <functional>

class QThreadPool;

namespace mnemix {

// Starts the task on one of the pool's threads. Qt orders the start before
// the run under locking ThreadSanitizer cannot see, so on a pool thread that
// already ran, everything the task carries looked raced; the hand-over is
// told to the sanitizer, in its build only.
void startInPool(QThreadPool& pool, std::function<void()> task);

// Waits until every task started on the pool ran; what they did is then
// ordered before the caller's next step for the sanitizer too.
void waitForPool(QThreadPool& pool);

}  // namespace mnemix

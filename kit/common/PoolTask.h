#pragma once

#include <functional>

class QThreadPool;

namespace mnemix {

// Starts the task on one of the pool's threads. Qt orders the start before
// the run under locking ThreadSanitizer cannot see, so on a pool thread that
// already ran, everything the task carries looked raced; the hand-over is
// told to the sanitizer, in its build only.
void startInPool(QThreadPool& pool, std::function<void()> task);

}  // namespace mnemix

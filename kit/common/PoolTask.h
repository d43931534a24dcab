#pragma once

#include <functional>

class QThreadPool;

namespace mnemix {

// Starts the task on one of the pool's threads. Qt orders the start before
// the run under locking ThreadSanitizer cannot see, so on a pool thread that
// already ran, everything the task carries looked raced; the hand-over is
// told to the sanitizer, in its build only.
// `priority` places it in the pool's queue, as QThreadPool::start's does.
void startInPool(QThreadPool& pool, std::function<void()> task, int priority = 0);

}  // namespace mnemix

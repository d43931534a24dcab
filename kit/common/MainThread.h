#pragma once

#include <functional>

namespace mnemix {

// Posts the task to the Qt main thread's event loop. From the main thread
// itself it is still queued, so callers never re-enter themselves.
void runOnMain(std::function<void()> task);

bool isMainThread();

// Whether `receiver` is the main thread's task inbox, by address only: an
// application-wide event filter must not read the wake-ups other threads
// post to it outside its lock.
bool isMainTaskInbox(const void* receiver);

// Guards state only the main thread may touch; logs and returns false
// when called from elsewhere.
bool assertMainThread(const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace mnemix

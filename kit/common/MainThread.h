#pragma once

#include <functional>

namespace mnemix {

// Posts the task to the Qt main thread's event loop. From the main thread
// itself it is still queued, so callers never re-enter themselves.
void runOnMain(std::function<void()> task);

bool isMainThread();

// Guards state only the main thread may touch; logs and returns false
// when called from elsewhere.
bool assertMainThread(const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace mnemix

#pragma once

#include <QTimer>
#include <functional>
#include <memory>

namespace mnemix {

// Timer factories that also take the caller's source file and line, so call
// sites stay traceable when tracing is added; today both are ignored.
// The caller owns the timer; stopping or destroying it (on the thread it runs
// on) ends it. The block gets the firing timer.
struct TracingTimer {
    using Block = std::function<void(QTimer&)>;

    // Started at once on the calling thread's event loop.
    static std::unique_ptr<QTimer> scheduledTimer(double withTimeInterval, bool repeats, Block block,
                                                  const char* file = __builtin_FILE(),
                                                  unsigned line = __builtin_LINE());

    // Not started: nothing fires until the caller calls start().
    static std::unique_ptr<QTimer> timer(double withTimeInterval, bool repeats, Block block,
                                         const char* file = __builtin_FILE(),
                                         unsigned line = __builtin_LINE());
};

}  // namespace mnemix

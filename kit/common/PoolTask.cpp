#include "common/PoolTask.h"

#include <QThreadPool>
#include <memory>

#if defined(PILVAR_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#define PILVAR_TSAN_HAND_OVER 1
#endif

namespace mnemix {

void startInPool(QThreadPool& pool, std::function<void()> task, int priority) {
    // The task moves to a block of its own, released once it is complete and
    // acquired by the worker before it is touched. The wrapper Qt is given
    // holds only the block's address, so it is stored inside the function
    // object Qt copies, not on a heap the worker would read first. The worker
    // owns the block: a pool runs every task it was given before it ends, and
    // ours are never cleared.
    auto* handed = std::make_unique<std::function<void()>>(std::move(task)).release();
#ifdef PILVAR_TSAN_HAND_OVER
    __tsan_release(handed);
#endif
    pool.start(
        [handed] {
#ifdef PILVAR_TSAN_HAND_OVER
            __tsan_acquire(handed);
#endif
            const std::unique_ptr<std::function<void()>> owned(handed);
            if (*owned) (*owned)();
        },
        priority);
}

}  // namespace mnemix

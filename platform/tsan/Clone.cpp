// Only in the ThreadSanitizer build, linked into every program: Qt starts
// processes with clone(CLONE_VM | CLONE_VFORK), and TSan's clone interceptor
// runs its fork bookkeeping in such a child as if it had its own memory.
// The child shares ours, so TSan takes this process for one that forked
// with threads: the starting thread, and every thread started afterwards,
// ignore their reads, writes and synchronisation for the rest of the run
// (without die_after_fork=0 the first new thread ends the process). Their
// races go unreported, and each socket or pipe the starting thread makes is
// reported as raced by the thread it is handed to. A child sharing our
// memory runs nothing TSan needs to know about before it execs, so such
// clones go straight to the C library; the others still pass through TSan.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFunction libcClone() {
    static const auto function = [] {
        void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return libc ? reinterpret_cast<CloneFunction>(::dlsym(libc, "clone")) : nullptr;
    }();
    return function;
}

CloneFunction nextClone() {
    static const auto function = reinterpret_cast<CloneFunction>(::dlsym(RTLD_NEXT, "clone"));
    return function;
}

}  // namespace

extern "C" __attribute__((no_sanitize("thread"))) int clone(int (*fn)(void*), void* stack, int flags,
                                                            void* arg, ...) {
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    const CloneFunction shared = (flags & CLONE_VM) ? libcClone() : nullptr;
    const CloneFunction function = shared ? shared : nextClone();
    return function(fn, stack, flags, arg, parentTid, tls, childTid);
}

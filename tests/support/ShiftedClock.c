// Preloaded into a test's child process: the monotonic clocks read
// PILVAR_CLOCK_SHIFT_SECONDS later than the kernel counts them, as under
// faketime. A wait whose deadline comes from such a reading (a condition
// variable's timed wait) then lasts that much longer; one the kernel
// counts from now (poll's time-out) does not.
#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long shift;

__attribute__((constructor)) static void readShift(void) {
    const char* text = getenv("PILVAR_CLOCK_SHIFT_SECONDS");
    shift = text ? atol(text) : 0;
}

int clock_gettime(clockid_t clock, struct timespec* time) {
    const long status = syscall(SYS_clock_gettime, clock, time);
    if (status == 0 && (clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
                        clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME))
        time->tv_sec += shift;
    return (int)status;
}

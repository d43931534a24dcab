#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ostrivan {

// Raw system calls: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
inline int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}
inline int signalPidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace ostrivan

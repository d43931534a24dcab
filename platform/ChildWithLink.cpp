#include "platform/ChildWithLink.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

bool startWithLink(QProcess& process, int linkEnd, int msecs) {
    const pid_t parent = getpid();
    process.setChildProcessModifier([linkEnd, parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent went before the signal was asked for.
        if (getppid() != parent) _exit(127);
        if (linkEnd == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(linkEnd, 3);
    });
    process.start();
    close(linkEnd);
    return process.waitForStarted(msecs);
}

}  // namespace platform

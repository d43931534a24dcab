#include "extensions/ExtensionProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tavrinox::extensions {

bool startInterpreter(QProcess& process, const std::filesystem::path& interpreter,
                      const std::filesystem::path& mainScript, const std::string& extensionID,
                      const BusAddress& address) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // The text is far below a pipe's buffer, so the write never blocks.
    const std::string handoff = address.handoffText();
    const bool written =
        write(fds[1], handoff.data(), handoff.size()) == static_cast<ssize_t>(handoff.size());
    close(fds[1]);
    if (!written) {
        close(fds[0]);
        return false;
    }
    const int readEnd = fds[0];
    const pid_t parent = getpid();
    process.setChildProcessModifier([readEnd, parent] {
        // Ended with the app, even when it is killed; the forking thread is
        // the main thread, which lives as long as the app.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // In the child: the read end becomes descriptor 3, open across exec.
        if (readEnd == 3) {
            fcntl(3, F_SETFD, 0);
        } else {
            dup2(readEnd, 3);
        }
    });
    QProcessEnvironment environment;
    environment.insert("EXTENSION_ID", QString::fromStdString(extensionID));
    environment.insert("REDIS_PORT", QString::number(redisPort));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(QString::fromStdString(interpreter.string()));
    process.setArguments({QString::fromStdString(mainScript.string())});
    process.start();
    close(readEnd);
    return process.waitForStarted();
}

}  // namespace tavrinox::extensions

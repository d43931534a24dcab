#include "extensions/ExtensionProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/ChildWithLink.h"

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
    QProcessEnvironment environment;
    environment.insert("EXTENSION_ID", QString::fromStdString(extensionID));
    environment.insert("REDIS_PORT", QString::number(redisPort));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(QString::fromStdString(interpreter.string()));
    process.setArguments({QString::fromStdString(mainScript.string())});
    return platform::startWithLink(process, fds[0]);
}

}  // namespace tavrinox::extensions

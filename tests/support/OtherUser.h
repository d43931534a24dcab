#pragma once

#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace testsupport {

// "nobody": the user the tests of our servers' user checks connect as.
inline constexpr uid_t otherUserId = 65534;

// runuser needs root, which CI has; a developer's own run skips these.
inline bool canRunAsOtherUser() {
    return ::geteuid() == 0 && QFile::exists("/usr/sbin/runuser") && QFile::exists("/usr/bin/python3");
}

// Starts the system's python3 (which has the websockets module) as nobody
// with `script` and `arguments`, from "/" so the other user can read its
// working folder. The caller waits for what it needs.
inline std::unique_ptr<QProcess> startPythonAsOtherUser(const QString& script,
                                                        const QStringList& arguments = {}) {
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory("/");
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start("/usr/sbin/runuser",
                   QStringList{"-u", "nobody", "--", "/usr/bin/python3", "-c", script} + arguments);
    process->waitForStarted();
    return process;
}

}  // namespace testsupport

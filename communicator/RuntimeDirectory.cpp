#include "communicator/RuntimeDirectory.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <cerrno>

#include "communicator/CommunicatorLog.h"

namespace ostrivan {

static_assert(maximumSocketPathLength + 1 == sizeof(sockaddr_un::sun_path));

namespace {

bool privateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

std::string socketDirectory() {
    std::string base;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/'))
        base = runtime.toStdString();
    else
        base = "/tmp/pilvar-" + std::to_string(::getuid());
    const std::string folder = base + "/ostrivan";
    if (!privateFolder(base) || !privateFolder(folder)) {
        qCWarning(xpcLog, "No private socket folder at %s.", folder.c_str());
        return {};
    }
    return folder;
}

std::string agentSocketPath(const std::string& serviceName) {
    const std::string folder = socketDirectory();
    if (folder.empty() || serviceName.empty() || serviceName.find('/') != std::string::npos) return {};
    const std::string path = folder + "/" + serviceName + ".sock";
    if (path.size() > maximumSocketPathLength) {
        // Nothing could bind or reach it: say why at once instead of leaving
        // every side to wait for an agent that cannot come up.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            qCCritical(
                xpcLog,
                "The rendezvous socket path %s is %zu bytes long; a Unix socket path holds at most %zu. "
                "Set XDG_RUNTIME_DIR to a shorter folder (now %s).",
                path.c_str(), path.size(), maximumSocketPathLength,
                qEnvironmentVariable("XDG_RUNTIME_DIR", QStringLiteral("<unset>")).toUtf8().constData());
        return {};
    }
    return path;
}

QStringList processArguments() {
    if (QCoreApplication::instance()) return QCoreApplication::arguments();
    QStringList out;
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QByteArray all = file.readAll();
    for (const QByteArray& part : all.split('\0'))
        if (!part.isEmpty()) out << QString::fromLocal8Bit(part);
    return out;
}

}  // namespace ostrivan

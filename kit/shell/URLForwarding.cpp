#include "shell/URLForwarding.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace mnemix {

namespace {
// A URL is short; anything longer is not one of ours.
constexpr qint64 maxURLLength = 4096;
constexpr int connectTimeoutMs = 2000;

std::optional<uid_t> peerUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}
}  // namespace

namespace {

// A real folder (no link) of this user that no one else may enter.
bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

std::optional<std::filesystem::path> privateRuntimeFolder() {
    return privateRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), userFoldersRoot);
}

std::optional<std::filesystem::path> privateRuntimeFolder(const char* runtime,
                                                          const std::filesystem::path& temporaryRoot) {
    if (runtime && *runtime) {
        const std::filesystem::path folder(runtime);
        // Another user could otherwise plant a listener and receive our URLs.
        if (folder.is_absolute() && isPrivateFolder(folder)) return folder;
        qWarning("runtime folder '%s' is not private; using a folder of this user's in %s", runtime,
                 temporaryRoot.c_str());
    }
    const auto fallback = temporaryRoot / ("pilvar-" + std::to_string(::getuid()));
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        qWarning("cannot create '%s': %s", fallback.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    if (!isPrivateFolder(fallback)) {
        qWarning("'%s' is not a private folder of this user", fallback.c_str());
        return std::nullopt;
    }
    return fallback;
}

std::optional<std::filesystem::path> urlSocketPath(const std::string& bundleIdentifier) {
    const auto folder = privateRuntimeFolder();
    if (!folder) return std::nullopt;
    return *folder / (bundleIdentifier + ".urls");
}

std::optional<QString> urlArgument(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto argument = QString::fromStdString(args[i]);
        if (argument.startsWith("pilvar:", Qt::CaseInsensitive)) return argument;
    }
    return std::nullopt;
}

bool forwardURL(const std::filesystem::path& socketPath, const QString& url) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath.string()));
    if (!socket.waitForConnected(connectTimeoutMs)) return false;
    if (peerUser(socket.socketDescriptor()) != ::getuid()) {
        qWarning("URL listener belongs to another user");
        return false;
    }
    socket.write(url.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(connectTimeoutMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(connectTimeoutMs);
    return true;
}

namespace {

enum class LockOutcome { held, heldElsewhere, unavailable };

struct Lock {
    LockOutcome outcome;
    int fd = -1;  // open while held
};

Lock takeLock(const std::filesystem::path& lockPath) {
    // Close-on-exec: the recorder and the extensions must not keep it.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning("instance lock '%s' cannot be opened: %s", lockPath.c_str(), std::strerror(errno));
        return {LockOutcome::unavailable};
    }
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0) return {LockOutcome::held, fd};  // kept open until the process ends
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return {LockOutcome::heldElsewhere};
    qWarning("instance lock '%s' cannot be taken: %s", lockPath.c_str(), std::strerror(error));
    return {LockOutcome::unavailable};
}

std::string homeKey(const std::string& home) {
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(home, error);
    const std::string path = error ? home : canonical.string();
    return QCryptographicHash::hash(QByteArray::fromStdString(path), QCryptographicHash::Sha256)
        .toHex()
        .left(16)
        .toStdString();
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

}  // namespace

bool holdInstanceLock(const std::filesystem::path& socketPath, const std::filesystem::path& root,
                      const std::optional<std::string>& home) {
    std::filesystem::path lockPath = socketPath;
    lockPath.replace_extension(".lock");
    std::vector<std::filesystem::path> locks{lockPath};
    // Every start of this user also locks one name in its folder under the
    // root (/tmp, whatever TMPDIR says), whatever runtime folder its
    // environment names, so a start with another (or no) XDG_RUNTIME_DIR or
    // another TMPDIR still finds the app. The name carries the home folder,
    // where the history is: the test rig's worlds are homes of one user.
    const auto fallback = privateRuntimeFolder(nullptr, root);
    if (fallback)
        locks.push_back(*fallback / (socketPath.stem().string() + ".home-" +
                                     homeKey(home ? *home : homeFolder()) + ".lock"));
    std::vector<int> held;
    for (const auto& path : locks) {
        const Lock lock = takeLock(path);
        if (lock.outcome == LockOutcome::heldElsewhere) {
            for (const int fd : held) ::close(fd);
            return false;
        }
        if (lock.outcome == LockOutcome::held) held.push_back(lock.fd);
    }
    if (held.empty()) qWarning("no instance lock could be taken: a second app could start beside this one");
    return true;
}

bool forwardURLWhenListening(const std::filesystem::path& socketPath, const QString& url,
                             std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (forwardURL(socketPath, url)) return true;
        // The listener comes up late in the running app's start; nothing
        // tells another process when, so the socket is tried again.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

URLListener::URLListener(Handler handler, uid_t allowedUser)
    : handler_(std::move(handler)), allowedUser_(allowedUser) {}

URLListener::~URLListener() = default;

bool URLListener::listen(const std::filesystem::path& socketPath) {
    const auto name = QString::fromStdString(socketPath.string());
    {
        // A live listener means another instance runs; a dead file is stale.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(connectTimeoutMs)) return false;
    }
    QLocalServer::removeServer(name);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        qWarning("URL listener failed: %s", qPrintable(server_->errorString()));
        server_.reset();
        return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &URLListener::accept);
    return true;
}

void URLListener::accept() {
    while (auto* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (peerUser(socket->socketDescriptor()) != allowedUser_) {
            qWarning("refused URL connection from another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        read(socket);
    }
}

void URLListener::read(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxURLLength) socket->abort();
        return;
    }
    const auto line = socket->readLine(maxURLLength + 1).trimmed();
    socket->disconnectFromServer();
    handler_(QString::fromUtf8(line));
}

}  // namespace mnemix

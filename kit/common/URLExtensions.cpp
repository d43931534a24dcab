#include "common/URLExtensions.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/OperationQueue.h"
#include "common/ProcessHelpers.h"
#include "platform/UniqueFd.h"

extern char** environ;

namespace mnemix {

DomainError DomainError::posix(int error) {
    return DomainError(posixDomain, error, std::strerror(error));
}

std::string fileSystemPath(const QUrl& url) {
    if (url.isLocalFile()) return url.toLocalFile().toStdString();
    return url.path(QUrl::FullyDecoded).toStdString();
}

std::optional<std::string> valueOf(const QUrl& url, std::string_view name) {
    if (!url.isValid() || !url.hasQuery()) return std::nullopt;
    // Parsed by hand: an item without "=" has no value, which is not the same
    // as an empty one ("id=").
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& item : query.split('&')) {
        const qsizetype eq = item.indexOf('=');
        const QByteArray itemName = QByteArray::fromPercentEncoding(eq < 0 ? item : item.left(eq));
        if (std::string_view(itemName.constData(), size_t(itemName.size())) != name) continue;
        if (eq < 0) return std::nullopt;
        return QByteArray::fromPercentEncoding(item.mid(eq + 1)).toStdString();
    }
    return std::nullopt;
}

namespace {

// The path's components as file URLs name them: "/" first for an absolute
// path, empty pieces (doubled or trailing slashes) skipped.
std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    if (path[0] == '/') out.push_back("/");
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) out.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

}  // namespace

QUrl withExtension(const QUrl& url, std::string_view suffix) {
    std::string path = url.path(QUrl::FullyDecoded).toStdString();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A leading dot starts a hidden name, not an extension.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    QUrl result = url;
    result.setQuery(QString());
    result.setFragment(QString());
    result.setPath(QString::fromStdString(folder + name + std::string(suffix)), QUrl::DecodedMode);
    return result;
}

std::string shortendPath(const QUrl& url, int count) {
    const auto parts = pathComponents(url.path(QUrl::FullyDecoded).toStdString());
    if (count <= 0) return "";
    const size_t n = std::min(parts.size(), size_t(count));
    std::string out;
    for (size_t i = parts.size() - n; i < parts.size(); ++i) {
        if (i > parts.size() - n) out += "/";
        out += parts[i];
    }
    return out;
}

std::vector<std::string> splitTailOutput(std::string_view output) {
    std::vector<std::string> lines;
    if (!isValidUtf8(output)) return lines;
    size_t begin = 0;
    while (begin < output.size()) {
        size_t end = output.find('\n', begin);
        if (end == std::string_view::npos) {
            lines.emplace_back(output.substr(begin));
            break;
        }
        lines.emplace_back(output.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

std::vector<std::string> tailLinesSync(const QUrl& url, int count) {
    if (!url.isLocalFile()) throw DomainError("URLExtension", 1, "URL is not a file URL");
    const std::string path = url.toLocalFile().toStdString();
    const std::string lines = std::to_string(count);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw DomainError::posix(errno);
    platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // "--" so that a relative path starting with "-" is read as a file name.
    const char* argv[] = {"/usr/bin/tail", "-n", lines.c_str(), "--", path.c_str(), nullptr};
    pid_t pid = -1;
    const int started =
        posix_spawn(&pid, "/usr/bin/tail", &spawn.actions, nullptr, const_cast<char* const*>(argv), environ);
    writeEnd.reset();
    if (started != 0) throw DomainError::posix(started);

    std::string output;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    readEnd.reset();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return splitTailOutput(output);
}

namespace {

// Threads for the asynchronous form, made on first use and ended at exit.
OperationQueue& utilityQueue() {
    static const std::unique_ptr<OperationQueue> queue = [] {
        auto q = std::make_unique<OperationQueue>();
        q->setName("URLExtension.tailLines");
        q->setQualityOfService(QualityOfService::utility);
        q->setMaxConcurrentOperationCount(4);
        return q;
    }();
    return *queue;
}

}  // namespace

std::future<std::vector<std::string>> tailLines(const QUrl& url, int count) {
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    auto future = promise->get_future();
    utilityQueue().addOperation([promise, url, count] {
        try {
            promise->set_value(tailLinesSync(url, count));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future;
}

}  // namespace mnemix

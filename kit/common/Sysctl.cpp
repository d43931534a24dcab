#include "common/Sysctl.h"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <map>

namespace mnemix {

namespace {

// Names of other systems whose value Linux keeps under another name.
const std::map<std::string, std::string>& aliases() {
    static const std::map<std::string, std::string> table = {
        {"kern.ostype", "kernel.ostype"},         {"kern.osrelease", "kernel.osrelease"},
        {"kern.version", "kernel.version"},       {"kern.hostname", "kernel.hostname"},
        {"kern.domainname", "kernel.domainname"}, {"kern.bootsessionuuid", "kernel.random.boot_id"},
    };
    return table;
}

// /proc/sys/<a>/<b> for "a.b"; none for a name that could leave /proc/sys.
std::optional<std::string> procPath(const std::string& name) {
    std::string path = "/proc/sys/";
    size_t begin = 0;
    for (;;) {
        const size_t end = std::min(name.find('.', begin), name.size());
        const std::string part = name.substr(begin, end - begin);
        if (part.empty() || part.find('/') != std::string::npos || part.find('\0') != std::string::npos)
            return std::nullopt;
        path += part;
        if (end == name.size()) return path;
        path += '/';
        begin = end + 1;
    }
}

}  // namespace

std::optional<std::string> Sysctl::byname(const std::string& name) {
    auto alias = aliases().find(name);
    auto path = procPath(alias != aliases().end() ? alias->second : name);
    if (!path) return std::nullopt;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, size_t(n));
            if (bytes.size() > (1 << 20)) break;
        } else if (n == 0 || errno != EINTR) {
            if (n < 0) bytes.clear();  // a directory or a write-only setting
            break;
        }
    }
    ::close(fd);
    bytes = bytes.substr(0, bytes.find('\0'));
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    if (bytes.empty()) return std::nullopt;
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

}  // namespace mnemix

#include "common/FileValues.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/URLExtensions.h"
#include "platform/RegularFile.h"

namespace mnemix {

namespace {

// The item's own attributes (lstat-like); prints the failure once.
std::optional<struct statx> attributes(const QUrl& url, unsigned int mask) {
    const std::string path = fileSystemPath(url);
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &st) != 0) {
        const std::string line =
            "FileAttribute error: " + std::string(std::strerror(errno)) + ": " + path + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return std::nullopt;
    }
    return st;
}

Date dateOf(const struct statx_timestamp& t) {
    return Date::fromTimeIntervalSince1970(double(t.tv_sec) + double(t.tv_nsec) / 1e9);
}

}  // namespace

std::uint64_t fileSize(const QUrl& url) {
    auto st = attributes(url, STATX_SIZE);
    if (!st || !(st->stx_mask & STATX_SIZE)) return 0;
    return st->stx_size;
}

std::optional<Date> creationDate(const QUrl& url) {
    auto st = attributes(url, STATX_BTIME);
    if (!st || !(st->stx_mask & STATX_BTIME)) return std::nullopt;
    return dateOf(st->stx_btime);
}

std::optional<Date> modificationDate(const QUrl& url) {
    auto st = attributes(url, STATX_MTIME);
    if (!st || !(st->stx_mask & STATX_MTIME)) return std::nullopt;
    return dateOf(st->stx_mtime);
}

bool isDirectory(const QUrl& url) {
    struct stat st {};
    return ::stat(fileSystemPath(url).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Data extendedAttribute(const QUrl& url, const std::string& forName) {
    const std::string path = fileSystemPath(url);
    const std::string name = forName.rfind("user.", 0) == 0 ? forName : "user." + forName;
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) throw DomainError::posix(errno);
    Data bytes(static_cast<size_t>(size), 0);
    if (::getxattr(path.c_str(), name.c_str(), bytes.data(), bytes.size()) < 0)
        throw DomainError::posix(errno);
    return bytes;
}

std::optional<QByteArray> readFileUpTo(const QString& path, qint64 limit, std::string& error) {
    const auto opened = platform::openRegularFile(path.toStdString());
    if (!opened.fd) {
        error = opened.why();
        return std::nullopt;
    }
    // One byte past the bound tells a file of exactly `limit` from a larger one.
    QByteArray bytes;
    char buffer[65536];
    while (bytes.size() <= limit) {
        const auto wanted = std::min<qint64>(qint64(sizeof buffer), limit + 1 - bytes.size());
        const ssize_t n = ::read(opened.fd.get(), buffer, static_cast<std::size_t>(wanted));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot be read: " + std::string(std::strerror(errno));
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
    if (bytes.size() > limit) {
        error = "is too large (over " + std::to_string(limit) + " bytes)";
        return std::nullopt;
    }
    return bytes;
}

std::int64_t asTs(Date date) {
    const double ticks = date.timeIntervalSince1970() * 600.0;
    if (std::isnan(ticks)) return 0;
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (ticks >= limit) return std::numeric_limits<std::int64_t>::max();
    if (ticks < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ticks);
}

Date asDate(std::int64_t ts) {
    return Date::fromTimeIntervalSince1970(double(ts) / 600.0);
}

}  // namespace mnemix

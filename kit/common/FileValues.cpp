#include "common/FileValues.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/URLExtensions.h"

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
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        error = "cannot be read: " + in.errorString().toStdString();
        return std::nullopt;
    }
    // One byte past the bound tells a file of exactly `limit` from a larger one.
    QByteArray bytes = in.read(limit + 1);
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

#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>

#include "common/Data.h"
#include "common/Date.h"

namespace mnemix {

// Attributes of the item at the URL's path itself (a symbolic link is not
// followed). When they cannot be read, each call prints one
// "FileAttribute error: " line to standard output and gives 0 or none.
std::uint64_t fileSize(const QUrl& url);
// The birth time where the file system keeps one.
std::optional<Date> creationDate(const QUrl& url);
std::optional<Date> modificationDate(const QUrl& url);

// True when something exists at the path and is a directory, following
// symbolic links.
bool isDirectory(const QUrl& url);

// The bytes of an extended attribute, following symbolic links. Names live
// in the "user." namespace (added unless the name already has it). Throws
// DomainError::posix with errno: ENODATA for a missing attribute.
Data extendedAttribute(const QUrl& url, const std::string& forName);

// A small file of the app's own, read only up to `limit` bytes: its bytes,
// or none with `error` saying why, to follow the file's name ("is too large
// (over N bytes)", "is not a regular file", "cannot be read: <reason>").
// A FIFO, a device or a folder in its place is refused without waiting.
std::optional<QByteArray> readFileUpTo(const QString& path, qint64 limit, std::string& error);

// Frame-time stamps: 1/600 s since 1970-01-01T00:00:00Z.
// The date's ticks truncated toward zero; a date out of range gives the
// nearest end of the 64-bit range, a NaN date 0.
std::int64_t asTs(Date date);
Date asDate(std::int64_t ts);

}  // namespace mnemix

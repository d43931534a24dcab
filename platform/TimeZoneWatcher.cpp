#include "platform/TimeZoneWatcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace platform {

TimeZoneWatcher::TimeZoneWatcher(QString zoneFile, QObject* parent)
    : QObject(parent), zoneFile_(std::move(zoneFile)), watcher_(new QFileSystemWatcher(this)) {
    identity_ = identity();
    watcher_->addPath(QFileInfo(zoneFile_).absolutePath());
    if (!identity_.isEmpty()) watcher_->addPath(zoneFile_);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { folderChanged(); });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { folderChanged(); });
    settle_.setSingleShot(true);
    settle_.setInterval(settleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, [this] { check(); });
}

TimeZoneWatcher::~TimeZoneWatcher() = default;

bool TimeZoneWatcher::isWatching() const {
    return !watcher_->directories().isEmpty();
}

void TimeZoneWatcher::folderChanged() {
    settle_.start();
}

void TimeZoneWatcher::check() {
    const QString now = identity();
    if (now == identity_) return;
    // The watch on the file sits on what the link pointed at when it was
    // made; after a replace it has to follow the new target.
    watcher_->removePath(zoneFile_);
    if (!now.isEmpty()) watcher_->addPath(zoneFile_);
    identity_ = now;
    emit changed();
}

QString TimeZoneWatcher::identity() const {
    const QByteArray path = QFile::encodeName(zoneFile_);
    struct stat target {};
    if (::stat(path.constData(), &target) != 0) return {};
    char link[4096];
    const ssize_t length = ::readlink(path.constData(), link, sizeof link);
    const QString linkText = length > 0 ? QFile::decodeName(QByteArray(link, int(length))) : QString();
    return QStringLiteral("%1|%2:%3:%4:%5.%6")
        .arg(linkText)
        .arg(qulonglong(target.st_dev))
        .arg(qulonglong(target.st_ino))
        .arg(qlonglong(target.st_size))
        .arg(qlonglong(target.st_mtim.tv_sec))
        .arg(qlonglong(target.st_mtim.tv_nsec));
}

}  // namespace platform

#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QFileSystemWatcher;

namespace platform {

// Tells the main thread when the system time zone changed: the zone file
// (`/etc/localtime`) was pointed at another zone, replaced or rewritten.
// Tools replace the symlink rather than edit it, which a watch on the file
// alone would miss, so the folder is watched too; a burst of changes is
// reported once, and only when the file is no longer what it was.
class TimeZoneWatcher : public QObject {
    Q_OBJECT
public:
    explicit TimeZoneWatcher(QString zoneFile = QStringLiteral("/etc/localtime"), QObject* parent = nullptr);
    ~TimeZoneWatcher() override;

    bool isWatching() const;

    // How long the watcher waits after a change in the folder before it
    // looks: a replace is an unlink and a new link, seldom one step.
    static constexpr int settleMilliseconds = 100;

signals:
    void changed();

private:
    void folderChanged();
    void check();
    // What identifies the zone file now: its link text and the stat of what
    // it resolves to; empty when it is missing.
    QString identity() const;

    QString zoneFile_;
    QString identity_;
    QFileSystemWatcher* watcher_;  // owned as a child
    QTimer settle_;
};

}  // namespace platform

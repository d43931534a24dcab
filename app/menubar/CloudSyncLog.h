#pragma once

#include <QDateTime>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrinox {

// Consecutive lines of the offline-movie manager's log of one day, one task
// type and one file extension.
struct LogGroup {
    // The task word; "RemoveTask" lines of ".mov" files are "RemoveMov".
    QString type;
    QDateTime lastLogDate;
    int count = 0;
    // The newest date read from a path of the group's lines.
    std::optional<QDateTime> lastFileDate;
    QString ext;

    QString displayType() const;
    // "<date>: <type>" and "   <count> .<ext> file(s) up to <date>".
    QString description() const;
    // "<file date> – <d + 1>d behind"; empty without a file date.
    QString behindText(const QDateTime& now) const;
};

// The groups of the lines, oldest first; lines that do not fit are skipped.
std::vector<LogGroup> groupCloudSyncLog(const std::vector<std::string>& lines);

// The groups of the log's last `maxGroups` × 50 lines; an unchanged file
// (same modification date) gives the last result again, an unreadable one
// nothing. Blocks on the read: call it off the main thread.
std::vector<LogGroup> parseCloudSyncLog(const std::filesystem::path& log, int maxGroups);

}  // namespace tavrinox

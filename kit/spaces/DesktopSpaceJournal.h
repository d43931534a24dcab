#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/Date.h"

namespace platform {
class WindowChangeWatcher;
}

namespace mnemix::sql {
class Database;
}

namespace mnemix::spaces {

// Keeps the desktop-space session file "corvane.db" from the window
// manager's virtual desktops: one SpaceActivation row per stretch during
// which a desktop was current, and a SpaceMetadata row per desktop with its
// name. The timeline reads the file read-only. Rollback journal, so a
// reader meets the lock of a write in progress instead of a stale log.
// Main thread.
class DesktopSpaceJournal : public QObject {
public:
    // Opens (creating) the file and starts the stretch of the current
    // desktop. Stretches a previous run left open end now. Throws
    // sql::DatabaseError.
    explicit DesktopSpaceJournal(const std::filesystem::path& file, QObject* parent = nullptr);
    // Ends the open stretch.
    ~DesktopSpaceJournal() override;

    // <data folder>/Tirnel/Corvane/corvane.db; none without a data folder.
    static std::optional<std::filesystem::path> defaultFile();

    // The space id of a desktop of this display: the same for every run.
    static QString persistentID(const QString& display, std::uint32_t desktop);

private:
    void update();
    void endOpenStretch(Date at);

    std::unique_ptr<sql::Database> db_;
    std::unique_ptr<platform::WindowChangeWatcher> watcher_;
    QString display_;
    QString launchID_;
    std::optional<std::uint32_t> desktop_;
    std::optional<std::int64_t> openRow_;
};

}  // namespace mnemix::spaces

#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <functional>

#include "common/Path.h"

namespace mnemix::offline {

// Watches a recordings folder and those of its recording folders that hold
// no "checked" marker yet (the recorder writes one into each folder it has
// closed and checked). `folderChecked` runs once for every watched folder
// that gets its marker, and the watch follows new folders. Main thread only.
class FolderCloseWatch : public QObject {
    Q_OBJECT
public:
    FolderCloseWatch(Path recordingsPath, std::function<void()> folderChecked);

    // Lists the folders again: a pass may have found new ones.
    void refresh();

private:
    void changed(const QString& folder);

    Path recordingsPath_;
    std::function<void()> folderChecked_;
    QFileSystemWatcher watcher_;
};

}  // namespace mnemix::offline

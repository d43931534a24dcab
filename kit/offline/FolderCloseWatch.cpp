#include "offline/FolderCloseWatch.h"

#include <QSet>
#include <filesystem>

namespace fs = std::filesystem;

namespace mnemix::offline {

FolderCloseWatch::FolderCloseWatch(Path recordingsPath, std::function<void()> folderChecked)
    : recordingsPath_(std::move(recordingsPath)), folderChecked_(std::move(folderChecked)) {
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &FolderCloseWatch::changed);
    refresh();
}

void FolderCloseWatch::refresh() {
    const fs::path root(recordingsPath_.string());
    QSet<QString> wanted{QString::fromStdString(root.string())};
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".") || name.ends_with("-unreadable") || it->is_symlink(error) ||
            !it->is_directory(error))
            continue;
        if (!fs::exists(it->path() / "checked", error))
            wanted.insert(QString::fromStdString(it->path().string()));
    }
    const QStringList watched = watcher_.directories();
    for (const QString& folder : watched)
        if (!wanted.contains(folder)) watcher_.removePath(folder);
    for (const QString& folder : wanted)
        if (!watched.contains(folder)) watcher_.addPath(folder);
}

void FolderCloseWatch::changed(const QString& folder) {
    // The recordings folder itself: a recording folder came or went.
    if (folder.toStdString() == recordingsPath_.string()) return refresh();
    std::error_code error;
    if (!fs::exists(fs::path(folder.toStdString()) / "checked", error)) return;
    watcher_.removePath(folder);
    if (folderChecked_) folderChecked_();
}

}  // namespace mnemix::offline

#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/Folder.h"

namespace mnemix::sql {
class DatabasePool;
}
namespace platform {
class UserDefaults;
}

namespace tavrinox {

class RecorderCommunicator;

// What the folder manager reaches of the rest of the app. Empty members get
// the app's own: the recorder link, app.db's read-only pool, the standard
// user defaults.
struct FolderManagerServices {
    std::function<std::shared_ptr<RecorderCommunicator>()> recorder;
    std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> db;
    platform::UserDefaults* defaults = nullptr;
};

// Why createFolder made no folder; the caller shows failureText at the field.
enum class FolderCreationError {
    emptyName,       // nothing but blanks and line breaks
    duplicateName,   // a folder anywhere in the tree has that name, letter case ignored
    noRecorder,      // no link to the recorder: nothing was sent
    recorderRefused  // the recorder did not store it
};

// The app's one model of the tag folders: every folder of app.db's "Folder"
// table (as a list, by id and the top-level ones), the three folders filed
// into last, and the creation of folders through the recorder. Main thread
// only, except reload(), which may be called from anywhere. Loads may
// overlap: the one started last sets the lists.
class FolderManager : public QObject {
    Q_OBJECT
public:
    // Under this key of the user defaults: the ids of recentFolders(), most
    // recent first, as upper-case UUID texts.
    static inline const std::string lastUsedFoldersKey = "lastUsedFoldersKey";
    // At most this many recent folders; a subfolder can be made only in a
    // folder whose chain from the top holds at most maxSubfolderParentDepth.
    static constexpr std::size_t maxRecentFolders = 3;
    static constexpr std::size_t maxSubfolderParentDepth = 2;

    using CreateCompletion =
        std::function<void(std::optional<mnemix::Folder> folder, std::optional<FolderCreationError> error)>;

    // Made on first use; starts the first load.
    static FolderManager& shared();
    // Replaces what the manager reaches (empty members get the app's own)
    // and loads again.
    void setServices(FolderManagerServices services);

    // Starts a load of its own.
    explicit FolderManager(FolderManagerServices services = {}, QObject* parent = nullptr);
    ~FolderManager() override;

    const std::vector<mnemix::Folder>& recentFolders() const { return recentFolders_; }
    // In table order.
    const std::vector<mnemix::Folder>& allFolders() const { return allFolders_; }
    const std::map<QUuid, mnemix::Folder>& foldersMap() const { return foldersMap_; }
    // The folders of allFolders() without a parent, in its order; follows a
    // change of allFolders() on a later turn of the main loop.
    const std::vector<mnemix::Folder>& topFolders() const { return topFolders_; }

    // Reads every folder and the stored last-used ids on a background queue;
    // the lists change on main, then `completion` runs there. Returns at once.
    void reload(std::function<void()> completion = {});

    // The folders whose name contains `query`, letter case ignored (no
    // diacritic folding), in allFolders() order.
    std::vector<mnemix::Folder> search(const QString& query) const;
    // None for a top-level folder or a parent that is not loaded.
    std::optional<mnemix::Folder> parent(const mnemix::Folder& folder) const;
    // From the top-level ancestor down to `folder`, itself last. The walk up
    // stops at a parent that is not loaded or that is already on the path.
    std::vector<mnemix::Folder> path(const mnemix::Folder& folder) const;
    std::vector<std::string> pathNames(const mnemix::Folder& folder) const;
    // The ids from the top-level ancestor down to `folder` in `map`, with
    // the same stops as path(). Works on a copy of foldersMap() anywhere.
    static std::vector<QUuid> chain(const std::map<QUuid, mnemix::Folder>& map, const mnemix::Folder& folder);
    // How many folders the chain from `folder` up to its top holds, itself
    // counted, stopping as path() does.
    std::size_t depth(const mnemix::Folder& folder) const;
    // Whether a new folder may go into `parent` (none: the top level): the
    // tree stays at most three levels deep.
    bool canAddSubfolder(const std::optional<mnemix::Folder>& parent) const;

    // Trims the name and sends the new folder to the recorder; after it was
    // stored and the folders were reloaded, `completion` gets it on main.
    // A blank or taken name (any folder, letter case ignored) gets an error
    // at once and sends nothing; so does a missing recorder link.
    void createFolder(const QString& name, const std::optional<mnemix::Folder>& parent,
                      CreateCompletion completion = {});

    // Puts `folder` first among the recent folders (at most three) and
    // stores their ids.
    void addLastUsed(const mnemix::Folder& folder);

    // A short text for the field where the name was typed.
    static QString failureText(FolderCreationError error);

signals:
    // A load changed foldersMap() and allFolders(); the first load signals
    // all three lists however they are.
    void foldersChanged();
    void recentFoldersChanged();
    void topFoldersChanged();

private:
    struct Impl;
    std::shared_ptr<Impl> d;
    std::vector<mnemix::Folder> recentFolders_;
    std::vector<mnemix::Folder> allFolders_;
    std::map<QUuid, mnemix::Folder> foldersMap_;
    std::vector<mnemix::Folder> topFolders_;
};

}  // namespace tavrinox

#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/Date.h"
#include "db/LocalStorageManager.h"

class QTimer;

namespace mnemix {
class Storage;
}
namespace platform {
class UserDefaults;
}

namespace tavrinox {

// The offline-movie manager's measure of the synchronised movie data kept
// on disk. `stateChanged` and `figuresChanged` come on the main thread.
class SyncedUsage : public QObject {
    Q_OBJECT
public:
    enum class State { idle, calculating };
    struct Figures {
        std::uint64_t retainedTotal = 0;
        std::uint64_t retainedLoRes = 0;
        std::uint64_t cachedTotal = 0;
        std::uint64_t cachedLoRes = 0;
    };
    virtual State state() const = 0;
    virtual Figures figures() const = 0;
    // Measures again unless a measurement runs.
    virtual void refresh() = 0;

signals:
    void stateChanged();
    void figuresChanged();
};

// What the storage figures and tiles read of the account's cloud session
// (`AppCloudSession`, app/cloud). Without one the cloud figures keep their
// values and the synced figures are not followed.
class CloudStatsSession {
public:
    // The managed storage's totals.
    struct StatResponse {
        std::int64_t totalSize = 0;
        std::int64_t totalCount = 0;
    };
    virtual ~CloudStatsSession() = default;
    // The session's offline-movie manager's usage; null without a manager.
    virtual SyncedUsage* storageUsage() = 0;
    virtual bool usesManagedStorageQuota() const = 0;
    // Hands back the totals, or nothing when the request failed, on any
    // thread.
    virtual void getStorageStat(std::function<void(std::optional<StatResponse>)> done) = 0;
    // The storage the recordings are connected to; null without one.
    virtual std::shared_ptr<mnemix::Storage> localConfiguredStorage() const = 0;
    // The managed storage's size and the offline manager's progress, as
    // the remote tile shows them.
    virtual QString storageSize() const = 0;
    virtual QString syncProgressText() const = 0;
};

// Where the figures come from; empty members take the app's own.
struct StorageStatsEnvironment {
    // Default: the standard domain.
    platform::UserDefaults* defaults = nullptr;
    // Default: `AppConfig::shared().baseURL()`; a throw counts as a failed
    // measurement.
    std::function<std::filesystem::path()> baseFolder;
    // Default: `mnemix::Date::now`.
    std::function<mnemix::Date()> now;
    // The active cloud session; default: the one the app's cloud session
    // registered (`useAppCloudSession`).
    std::function<CloudStatsSession*()> activeSession;
};

// The app's one source of storage figures: the recorder's local report,
// the synced movie data, the cloud storage, the data folder and its
// BackupTree. The last figures are kept in the defaults so they show at
// once after a restart. Main thread only; `changed` announces every
// change of a figure or a state.
class StorageStatsManager : public QObject {
    Q_OBJECT
public:
    enum class State { idle, calculating };
    static constexpr const char* cacheKey = "storageStatsCache_v1";
    static constexpr int refreshInterval = 3600;

    static StorageStatsManager& shared();
    // The app's session changed its manager or its storage: the shared
    // manager, once made, follows the new one.
    static void cloudSessionChanged();
    // The app's cloud session (app/cloud, above this folder) registers
    // itself here while it lives; null when it goes.
    static void useAppCloudSession(CloudStatsSession* session);
    // Loads the cache, starts the hourly refresh and the updates.
    explicit StorageStatsManager(StorageStatsEnvironment environment);
    ~StorageStatsManager() override;

    State localState() const { return localState_; }
    std::uint64_t localSpaceUsed() const { return localSpaceUsed_; }
    std::uint64_t localSpaceFree() const { return localSpaceFree_; }
    std::uint64_t localSpaceTotal() const { return localSpaceTotal_; }
    mnemix::LocalStorageManager::Status localStatus() const { return localStatus_; }
    std::optional<mnemix::Date> localLastUpdated() const { return localLastUpdated_; }

    State syncedState() const { return syncedState_; }
    const SyncedUsage::Figures& synced() const { return synced_; }
    std::optional<mnemix::Date> syncedLastUpdated() const { return syncedLastUpdated_; }

    State cloudState() const { return cloudState_; }
    std::int64_t cloudUsed() const { return cloudUsed_; }
    std::int64_t cloudObjectCount() const { return cloudObjectCount_; }
    std::optional<mnemix::Date> cloudLastUpdated() const { return cloudLastUpdated_; }

    State dataFolderState() const { return dataFolderState_; }
    std::uint64_t dataFolderSize() const { return dataFolderSize_; }
    std::optional<mnemix::Date> dataFolderLastUpdated() const { return dataFolderLastUpdated_; }

    State backupTreeState() const { return backupTreeState_; }
    std::uint64_t backupTreeSize() const { return backupTreeSize_; }
    bool backupTreeExists() const { return backupTreeExists_; }
    std::optional<mnemix::Date> backupTreeLastUpdated() const { return backupTreeLastUpdated_; }

    // The active cloud session, or null.
    CloudStatsSession* cloudSession() const;

    // A storage report of the recorder; a missing `spaceUsed` keeps the
    // figure it had.
    void updateLocalStats(std::optional<std::uint64_t> spaceUsed, std::uint64_t spaceFree,
                          std::uint64_t spaceTotal, mnemix::LocalStorageManager::Status status);
    // Each starts its group unless that group is calculating; results
    // arrive later. A failure keeps the figures, their date and the cache.
    void updateCloudStats();
    void updateDataFolderSize();
    void updateBackupTreeSize();
    void refreshSyncedUsage();
    void refreshAll();
    // Follows the session's present usage and measures its storage.
    void followCloudSession();
    // Deletes the BackupTree off the main thread; on success its figures
    // become absent and 0.
    void removeBackupTree();
    // The hourly refresh: the synced usage when over 8 hours old, the
    // cloud figures when over an hour old, the BackupTree always.
    void refreshTick();

signals:
    void changed();

private:
    std::filesystem::path backupTreePath() const;
    // `du` of `folder` in the pool; `done` gets the bytes, or nothing, on
    // the main thread while the manager lives.
    void measure(std::function<std::filesystem::path()> folder,
                 std::function<void(std::optional<std::uint64_t>)> done);
    void observeSyncedUsage();
    void takeSyncedFigures();
    void loadCache();
    void saveCache();

    StorageStatsEnvironment environment_;
    platform::UserDefaults* defaults_;
    QTimer* refreshTimer_ = nullptr;
    QMetaObject::Connection usageState_, usageFigures_;

    State localState_ = State::idle;
    std::uint64_t localSpaceUsed_ = 0;
    std::uint64_t localSpaceFree_ = 0;
    std::uint64_t localSpaceTotal_ = 0;
    mnemix::LocalStorageManager::Status localStatus_ = mnemix::LocalStorageManager::Status::unknown;
    std::optional<mnemix::Date> localLastUpdated_;
    State syncedState_ = State::idle;
    SyncedUsage::Figures synced_;
    std::optional<mnemix::Date> syncedLastUpdated_;
    State cloudState_ = State::idle;
    std::int64_t cloudUsed_ = 0;
    std::int64_t cloudObjectCount_ = 0;
    std::optional<mnemix::Date> cloudLastUpdated_;
    State dataFolderState_ = State::idle;
    std::uint64_t dataFolderSize_ = 0;
    std::optional<mnemix::Date> dataFolderLastUpdated_;
    bool dataFolderAgain_ = false;
    State backupTreeState_ = State::idle;
    std::uint64_t backupTreeSize_ = 0;
    bool backupTreeExists_ = false;
    std::optional<mnemix::Date> backupTreeLastUpdated_;
    bool backupTreeAgain_ = false;
};

}  // namespace tavrinox

#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/DispatchQueue.h"
#include "common/FileLogger.h"
#include "common/OperationQueue.h"
#include "common/Path.h"
#include "offline/MovieOfflineConfig.h"
#include "offline/MovieOfflinePass.h"
#include "offline/RemovalRules.h"
#include "storage/Storage.h"

namespace platform {
class UserDefaults;
}

namespace mnemix {
class StorageLocationManager;
class StorageManager;
}  // namespace mnemix

namespace mnemix::offline {

class StorageUsage;
class FolderCloseWatch;

// The background pipeline over one recordings folder: passes, one at a
// time, over the checked recording folders, each handing its work to four
// queues and waiting for them. Owned through shared pointers (a pass keeps
// its manager alive).
class MovieOfflineManager : public QObject, public std::enable_shared_from_this<MovieOfflineManager> {
    Q_OBJECT

public:
    // Process-wide, read when a pass uses them; the app sets them at start.
    static inline std::atomic<bool> createBackupForMov{true};
    static inline std::atomic<std::int64_t> hlsBatchLimit{std::numeric_limits<std::int64_t>::max()};
    static inline std::atomic<std::int64_t> retentionPeriod{10};
    static inline std::atomic<std::int64_t> cacheTimeToLive{1};
    // After a cycle whose uploads failed, the next one starts this long
    // after it, doubled after each further failed cycle up to the longest.
    static inline std::atomic<std::int64_t> uploadRetrySeconds{15};
    static inline std::atomic<std::int64_t> uploadRetryLongestSeconds{600};

    // The switches start as the defaults store holds them; later changes of
    // the store by others are not picked up. `storage` is the destination.
    // Throws when the destination's storage manager or the log cannot be made.
    // `hooks` and `executableFolder` (where the converter is looked for;
    // empty: beside the running executable) are for tests. `formerKeys`:
    // the sealing keys of the other destinations the machine keeps; a
    // recording's key packed under one of them is sealed again for this
    // destination, so it still plays after the destination changed.
    MovieOfflineManager(Path recordingsPath, std::shared_ptr<Storage> storage,
                        platform::UserDefaults& defaults, std::string resolution = "high",
                        PassHooks hooks = {}, std::string executableFolder = {},
                        std::vector<SymmetricKey> formerKeys = {});
    ~MovieOfflineManager() override;

    // A manager for the folder's destination: the "storageInfo.json" in the
    // folder names it in `locations`. Throws TextError
    // "MovieOfflineMananer:<path> no storageInfo.json" or
    // "StorageLocationManager:<path> storage:<id> not found"; read and
    // look-up errors pass through.
    static std::shared_ptr<MovieOfflineManager> create(const Path& recordingsPath,
                                                       const std::string& resolution,
                                                       StorageLocationManager& locations,
                                                       platform::UserDefaults& defaults);
    // The one manager of this process for the folder (by its canonical
    // path), made on first request through `create` with the process-wide
    // location manager and the standard defaults store; its errors pass
    // through.
    static std::shared_ptr<MovieOfflineManager> forRecordings(const Path& recordingsPath);

    const Path& recordingsPath() const { return recordingsPath_; }
    const std::shared_ptr<Storage>& storage() const { return storage_; }
    // The manager's own log of the operations it ran.
    const Path& logFilePath() const { return logFilePath_; }

    const MovieOfflineConfig& config() const { return config_; }
    // Notifies on every assignment; writes the keys only on a change.
    void setConfig(const MovieOfflineConfig& config);

    bool paused() const { return paused_; }
    // Pausing cancels the queued work; resuming scans again.
    void setPaused(bool paused);

    // Asks for a pass. Refused while paused; merged into the running cycle
    // as one more pass while one runs. `done` runs on the main thread after
    // the last pass of the cycle that ran it.
    void scan(std::function<void()> done);
    // A pass is running or queued, or work sits in a queue.
    bool workInProgress() const;
    // "Idle", or "H:<n>, Z:<n>, U:<n>, R:<n>" (operations per queue); while
    // the last removal check could not reach the destination, followed by
    // " (<why>)".
    std::string status() const;
    // The first queue holding work, in the order conversion, packing,
    // upload, removal: "Converting: <n> left", "Packing: ", "Uploading: ",
    // "Cleaning: "; else "Status: Paused" or "Status: Idle".
    std::string cloudSyncProgressText() const;

    // Removes the stored local copies of recordings older than `retention`
    // days, whatever their cache time, in the background at high priority.
    void performClearTasks(std::int64_t retention);
    // Every stored local copy the switches select, of any day.
    void clearRetained();
    // The stored local copies beyond the retention, also recently restored ones.
    void clearCached();
    // The four queues, as the status views show them.
    ObservableOperationQueue& hlsQueue() { return *hlsQueue_; }
    ObservableOperationQueue& zipQueue() { return *zipQueue_; }
    ObservableOperationQueue& uploadQueue() { return *uploadQueue_; }
    ObservableOperationQueue& removeQueue() { return *removeQueue_; }

    // The usage measurement of this manager, made on first use.
    std::shared_ptr<StorageUsage> storageUsage();

    // Sleep stops the queued work (not the user's pause) and refuses scans
    // until wake, which scans again unless paused.
    void machineSleep();
    void machineWake();

    // At quit, for every manager of the process: no further pass or queued
    // operation starts, and the requests under way are abandoned, so the
    // exit never waits on the network. Stores cut off keep their
    // in-progress markers, which the next start rolls back.
    static void abandonAllForQuit();

protected:
    // Names of the recording folders that hold "checked", "-unreadable"
    // ones left out, as the running pass found them.
    std::set<std::string> checkedDirs() const;

    // Queues the pass's work on the four queues with `group` and returns how
    // many conversions it queued.
    virtual std::int64_t queuePassWork(const std::shared_ptr<DispatchGroup>& group);
    // Asks for one more pass at the end of the running cycle.
    void requestReScan();
    // The hits of `pattern` below the recordings folder that lie in a checked
    // recording folder.
    std::vector<Path> globInCheckedDirs(const std::string& pattern) const;
    // The removals the switches select: original movies of converted
    // folders, then the stored segments and keys the day rules let go.
    std::vector<std::shared_ptr<Operation>> clearTasks(std::int64_t retention, std::int64_t cacheDays);
    // A copy, safe to read off the main thread.
    MovieOfflineConfig currentConfig() const;

    // The clock and birth times the day rules read.
    RemovalEnvironment removalEnvironment_ = systemRemovalEnvironment();

signals:
    void configWillChange();
    void pausedChanged(bool paused);
    // An original movie is about to be removed (its path).
    void willRemoveChunked(const std::string& path);
    // Sent from the operations' threads. The folder's path ends in "/".
    void replaceMovWithHls(const QString& folder);
    void fileCreated(const QString& archive);
    void nowAvailableOffline(const QString& path, const QString& storage, const QString& key);
    void fileUploaded(const QString& file);

private:
    friend class StorageUsage;

    // Runs a pass of the cycle that `scan` started, and the further passes
    // it asks for.
    void startPass(std::function<void()> done);
    void runPass();
    void updateCheckedDirs();
    void stopSync();
    void logOperation(double start, double end, const std::string& text);

    // The removal tasks' check before each removal: throws unless the file
    // is stored at `view`; sets `stopped` when the destination cannot be
    // asked, so the rest of the batch stops.
    void checkStored(const Path& file, const std::shared_ptr<Storage>& view, std::atomic<bool>& stopped);
    void setDestinationProblem(std::string problem);
    // At the end of a cycle, on the main thread: a cycle with failed
    // uploads schedules the next one after the back-off; the folders still
    // recording are watched, so each one is scanned once it is checked.
    void cycleEnded();
    void scheduleRetry();
    void watchOpenFolders();

    Path recordingsPath_;
    std::string resolution_;
    std::shared_ptr<Storage> storage_;
    std::shared_ptr<StorageManager> storageManager_;
    platform::UserDefaults& defaults_;
    MovieOfflineConfig config_;
    std::atomic<bool> paused_{false};
    Path logFilePath_;
    std::unique_ptr<FileLogger> fileLogger_;
    std::shared_ptr<ObservableOperationQueue> hlsQueue_;
    std::shared_ptr<ObservableOperationQueue> zipQueue_;
    std::shared_ptr<ObservableOperationQueue> uploadQueue_;
    std::shared_ptr<ObservableOperationQueue> removeQueue_;

    mutable std::mutex mutex_;  // guards the five below and writes of config_
    bool needsReScan_ = false;
    std::set<std::string> checkedDirs_;
    std::string destinationProblem_;
    std::shared_ptr<StorageUsage> storageUsage_;
    // The callers of scans merged into the cycle under way, told at its end.
    std::vector<std::function<void()>> mergedDone_;
    // Between logind's PrepareForSleep(true) and (false).
    std::atomic<bool> sleeping_{false};
    // From the start of a cycle to its end, so a scan in between merges
    // rather than starting a second cycle beside it.
    std::atomic<bool> cycleRunning_{false};
    // The first pass made the bookkeeping of older versions private.
    std::atomic<bool> recordsPrivate_{false};
    // A pass saw the destination's key parameters in place (or wrote them).
    std::atomic<bool> keyParametersKept_{false};
    std::atomic<bool> uploadsFailed_{false};
    std::atomic<bool> quitting_{false};
    // Main thread only.
    bool retryScheduled_ = false;
    std::int64_t retryDelay_ = 0;
    std::unique_ptr<FolderCloseWatch> folderWatch_;
    // The pass's conversion, packing and upload builders.
    std::unique_ptr<MovieOfflinePass> pass_;
    // Passes run here, one at a time; declared last, so it drains first.
    DispatchQueue passQueue_{"ai.t52.movieOfflineManager.pass"};
};

}  // namespace mnemix::offline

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
#include "storage/Storage.h"

namespace platform {
class UserDefaults;
}

namespace mnemix::offline {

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

    // The switches start as the defaults store holds them; later changes of
    // the store by others are not picked up.
    MovieOfflineManager(Path recordingsPath, platform::UserDefaults& defaults);
    // The manager whose passes convert, pack and upload to `storage`.
    MovieOfflineManager(Path recordingsPath, std::shared_ptr<Storage> storage,
                        platform::UserDefaults& defaults, PassHooks hooks = {},
                        std::string executableFolder = {});
    ~MovieOfflineManager() override;

    // The one manager of this process for the folder (by its canonical
    // path), made with the standard defaults store on first request.
    static std::shared_ptr<MovieOfflineManager> forRecordings(const Path& recordingsPath);

    const MovieOfflineConfig& config() const { return config_; }
    // The destination; none for a manager made without one.
    std::shared_ptr<Storage> storage() const { return pass_ ? pass_->storage() : nullptr; }
    // Notifies on every assignment; writes the keys only on a change.
    void setConfig(const MovieOfflineConfig& config);

    bool paused() const { return paused_; }
    // Pausing cancels the queued work; resuming scans again.
    void setPaused(bool paused);

    // Asks for a pass. Refused while paused; merged into the running cycle
    // while work is in progress (`done` is then never called). Otherwise
    // `done` runs on the main thread after the cycle's last pass.
    void scan(std::function<void()> done);
    // A pass is running or queued, or work sits in a queue.
    bool workInProgress() const;
    // "Idle", or "H:<n>, Z:<n>, U:<n>, R:<n>" (operations per queue).
    std::string status() const;

protected:
    // Names of the recording folders that hold "checked", "-unreadable"
    // ones left out, as the running pass found them.
    std::set<std::string> checkedDirs() const;
    ObservableOperationQueue& hlsQueue() { return *hlsQueue_; }

    // Queues the pass's work on the four queues with `group` and returns how
    // many conversions it queued.
    virtual std::int64_t queuePassWork(const std::shared_ptr<DispatchGroup>& group);
    // Asks for one more pass at the end of the running cycle.
    void requestReScan();

signals:
    void configWillChange();
    void pausedChanged(bool paused);
    // Sent from the operations' threads. The folder's path ends in "/".
    void replaceMovWithHls(const QString& folder);
    void fileCreated(const QString& archive);
    void nowAvailableOffline(const QString& path, const QString& storage, const QString& key);
    void fileUploaded(const QString& file);

private:
    void runPass();
    void updateCheckedDirs();
    void stopSync();
    void logOperation(double start, double end, const std::string& text);

    Path recordingsPath_;
    platform::UserDefaults& defaults_;
    MovieOfflineConfig config_;
    std::atomic<bool> paused_{false};
    Path logFilePath_;
    std::unique_ptr<FileLogger> fileLogger_;
    std::shared_ptr<ObservableOperationQueue> hlsQueue_;
    std::shared_ptr<ObservableOperationQueue> zipQueue_;
    std::shared_ptr<ObservableOperationQueue> uploadQueue_;
    std::shared_ptr<ObservableOperationQueue> removeQueue_;

    mutable std::mutex mutex_;  // guards the two below
    bool needsReScan_ = false;
    std::set<std::string> checkedDirs_;
    // From the start of a cycle to its end, so a scan in between merges
    // rather than starting a second cycle beside it.
    std::atomic<bool> cycleRunning_{false};
    // The pass's builders; none without a destination.
    std::unique_ptr<MovieOfflinePass> pass_;
    mutable std::mutex configMutex_;  // config_ is set on the main thread, read by passes
    // Passes run here, one at a time; declared last, so it drains first.
    DispatchQueue passQueue_{"ai.t52.movieOfflineManager.pass"};
};

}  // namespace mnemix::offline

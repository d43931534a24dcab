#include "offline/MovieOfflineManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "common/Failure.h"
#include "common/MainThread.h"
#include "common/OpLogger.h"
#include "offline/FolderCloseWatch.h"
#include "offline/MachineSleep.h"
#include "offline/RecordingFiles.h"
#include "platform/UserDefaults.h"
#include "storage/EncryptedStorage.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageManager.h"

namespace fs = std::filesystem;

namespace mnemix::offline {

namespace {

// Holds an exclusive flock for the length of a pass, so a second process
// (the app and the command-line tool) waits instead of converting or
// uploading the same files.
class PassLock {
public:
    explicit PassLock(const Path& recordings) {
        const std::string file = (recordings / ".movieOfflineManager.lock").string();
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) throw TextError("cannot open " + file);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                throw TextError("cannot lock " + file);
            }
        }
    }
    ~PassLock() { ::close(fd_); }
    PassLock(const PassLock&) = delete;
    PassLock& operator=(const PassLock&) = delete;

private:
    int fd_ = -1;
};

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

MovieOfflineManager::MovieOfflineManager(Path recordingsPath, std::shared_ptr<Storage> storage,
                                         platform::UserDefaults& defaults, std::string resolution,
                                         PassHooks hooks, std::string executableFolder,
                                         std::vector<SymmetricKey> formerKeys)
    : recordingsPath_(std::move(recordingsPath)),
      resolution_(std::move(resolution)),
      storage_(std::move(storage)),
      storageManager_(std::make_shared<StorageManager>(storage_, recordingsPath_)),
      defaults_(defaults),
      config_(MovieOfflineConfig::load(defaults)),
      logFilePath_(recordingsPath_ / "movieOfflineManager.log") {
    fileLogger_ =
        std::make_unique<FileLogger>(fs::path(logFilePath_.string()), "ai.t52.movieOfflineManager.log");
    hlsQueue_ = ObservableOperationQueue::create("hls");
    zipQueue_ = ObservableOperationQueue::create("zip");
    uploadQueue_ = ObservableOperationQueue::create("upload", 4);
    removeQueue_ = ObservableOperationQueue::create("remove", 8);
    for (auto* queue : {&hlsQueue_, &zipQueue_, &uploadQueue_, &removeQueue_}) {
        (*queue)->setLogger(
            [this](double start, double end, const std::string& text) { logOperation(start, end, text); });
    }
    // Each of the three re-scan events asks for one more pass, so what a
    // pass made is uploaded by the next.
    PassEvents events;
    events.replaceMovWithHls = [this](const std::string& folder) {
        requestReScan();
        emit replaceMovWithHls(QString::fromStdString(folder));
    };
    events.fileCreated = [this](const Path& archive) {
        requestReScan();
        emit fileCreated(QString::fromStdString(archive.string()));
    };
    events.nowAvailableOffline = [this](const std::string& path, const std::string& storage,
                                        const std::string& key) {
        emit nowAvailableOffline(QString::fromStdString(path), QString::fromStdString(storage),
                                 QString::fromStdString(key));
    };
    events.fileUploaded = [this](const Path& file) {
        requestReScan();
        emit fileUploaded(QString::fromStdString(file.string()));
    };
    events.uploadFailed = [this](const Path&) { uploadsFailed_ = true; };
    pass_ = std::make_unique<MovieOfflinePass>(recordingsPath_, resolution_, storage_, std::move(events),
                                               std::move(hooks), std::move(executableFolder),
                                               std::move(formerKeys));
    watchMachineSleep(this);
}

MovieOfflineManager::~MovieOfflineManager() {
    unwatchMachineSleep(this);
    // The watch belongs to the main thread.
    if (folderWatch_ && !isMainThread()) folderWatch_.release()->deleteLater();
    std::puts("~MoveOfflineManager");
    for (auto* queue : {&hlsQueue_, &zipQueue_, &uploadQueue_, &removeQueue_}) {
        (*queue)->cancelAllOperations();
        (*queue)->waitUntilAllOperationsAreFinished();
        (*queue)->setLogger({});
    }
    if (fileLogger_) fileLogger_->flush();
}

std::shared_ptr<MovieOfflineManager> MovieOfflineManager::forRecordings(const Path& recordingsPath) {
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<MovieOfflineManager>> registry;
    const Path canonical = recordingsPath.expanded();
    std::lock_guard lock(registryMutex);
    std::weak_ptr<MovieOfflineManager>& slot = registry[canonical.string()];
    if (auto existing = slot.lock()) return existing;
    auto manager =
        create(canonical, "high", StorageLocationManager::global(), platform::UserDefaults::standard());
    slot = manager;
    return manager;
}

void MovieOfflineManager::setConfig(const MovieOfflineConfig& config) {
    const MovieOfflineConfig previous = config_;
    emit configWillChange();
    {
        std::lock_guard lock(mutex_);
        config_ = config;
    }
    if (config_ != previous) config_.save(defaults_);
}

void MovieOfflineManager::setPaused(bool paused) {
    if (paused_.exchange(paused) == paused) return;
    emit pausedChanged(paused);
    if (paused) {
        stopSync();
        std::puts("MovieOfflineManager -- sync paused");
    } else {
        scan([] {});
        std::puts("MovieOfflineManager -- sync resumed");
    }
}

void MovieOfflineManager::stopSync() {
    {
        std::lock_guard lock(mutex_);
        needsReScan_ = false;
    }
    std::weak_ptr<MovieOfflineManager> weak = weak_from_this();
    // Off the caller's thread: draining waits for running operations.
    std::thread([weak] {
        auto self = weak.lock();
        // Sleep drains the queues too, not only the user's pause.
        if (!self || !(self->paused_ || self->sleeping_)) return;
        for (auto* queue : {&self->hlsQueue_, &self->zipQueue_, &self->uploadQueue_, &self->removeQueue_}) {
            (*queue)->cancelAllOperations();
            (*queue)->waitUntilAllOperationsAreFinished();
        }
        std::lock_guard lock(self->mutex_);
        // A wake meanwhile asked for a pass: keep it.
        if (self->paused_ || self->sleeping_) self->needsReScan_ = false;
    }).detach();
}

bool MovieOfflineManager::workInProgress() const {
    {
        std::lock_guard lock(mutex_);
        if (needsReScan_) return true;
    }
    if (cycleRunning_) return true;
    for (const auto* queue : {&hlsQueue_, &zipQueue_, &uploadQueue_, &removeQueue_})
        if ((*queue)->operationCount() > 0) return true;
    return false;
}

std::string MovieOfflineManager::status() const {
    std::string text = !workInProgress() ? "Idle"
                                         : "H:" + std::to_string(hlsQueue_->operationCount()) +
                                               ", Z:" + std::to_string(zipQueue_->operationCount()) +
                                               ", U:" + std::to_string(uploadQueue_->operationCount()) +
                                               ", R:" + std::to_string(removeQueue_->operationCount());
    std::lock_guard lock(mutex_);
    if (!destinationProblem_.empty()) text += " (" + destinationProblem_ + ")";
    return text;
}

std::string MovieOfflineManager::cloudSyncProgressText() const {
    const std::pair<const char*, const ObservableOperationQueue*> queues[] = {
        {"Converting: ", hlsQueue_.get()},
        {"Packing: ", zipQueue_.get()},
        {"Uploading: ", uploadQueue_.get()},
        {"Cleaning: ", removeQueue_.get()}};
    for (const auto& [prefix, queue] : queues)
        if (const auto count = queue->operationCount(); count > 0)
            return prefix + std::to_string(count) + " left";
    return paused() ? "Status: Paused" : "Status: Idle";
}

std::set<std::string> MovieOfflineManager::checkedDirs() const {
    std::lock_guard lock(mutex_);
    return checkedDirs_;
}

void MovieOfflineManager::requestReScan() {
    std::lock_guard lock(mutex_);
    needsReScan_ = true;
}

void MovieOfflineManager::scan(std::function<void()> done) {
    if (paused_ || sleeping_ || quitting_) return;
    {
        // Only a running cycle merges a scan: once it ended, what its queues
        // still show are the operations it waited for, leaving.
        std::lock_guard lock(mutex_);
        if (cycleRunning_) {
            needsReScan_ = true;
            if (done) mergedDone_.push_back(std::move(done));
            return;
        }
        cycleRunning_ = true;
    }
    startPass(std::move(done));
}

void MovieOfflineManager::startPass(std::function<void()> done) {
    std::shared_ptr<MovieOfflineManager> self = shared_from_this();
    passQueue_.async([self, done = std::move(done)]() mutable {
        try {
            self->runPass();
        } catch (const std::exception& e) {
            breakPoint(std::string("runPass ") + e.what());
        }
        std::puts("scanInBackground done");
        runOnMain([self, done = std::move(done)]() mutable {
            bool again = false, restart = false;
            std::vector<std::function<void()>> told;
            {
                std::lock_guard lock(self->mutex_);
                again = std::exchange(self->needsReScan_, false);
                restart = again && !(self->paused_ || self->sleeping_);
                if (!restart) {
                    self->cycleRunning_ = false;
                    // A re-scan left for a pause: its callers wait for the
                    // cycle that runs it.
                    if (again) {
                        if (done) self->mergedDone_.push_back(std::move(done));
                    } else {
                        told.swap(self->mergedDone_);
                        if (done) told.push_back(std::move(done));
                    }
                }
            }
            if (restart) {
                std::puts("scanInBackground re-scan");
                // Straight on, still in this cycle: the barriers that ended
                // the pass may not have left their queues yet.
                self->startPass(std::move(done));
                return;
            }
            self->cycleEnded();
            for (auto& callback : told) callback();
        });
    });
}

void MovieOfflineManager::runPass() {
    const PassLock lock(recordingsPath_);
    if (!recordsPrivate_.exchange(true)) makeStorageRecordsPrivate(recordingsPath_);
    if (!keyParametersKept_) {
        // A destination sealed before its key's parameters lay beside the
        // data gets them at the first pass that reaches it.
        try {
            if (EncryptedStorage::keepMissingPasswordParameters(*storage_))
                std::printf("MovieOfflineManager wrote %s beside the sealed data\n",
                            EncryptedStorage::passwordKeyObject);
            keyParametersKept_ = true;
        } catch (const std::exception& e) {
            std::printf("MovieOfflineManager cannot keep %s: %s\n", EncryptedStorage::passwordKeyObject,
                        e.what());
        }
        std::fflush(stdout);
    }
    if (createBackupForMov) createLinkTreeForMov(recordingsPath_);
    updateCheckedDirs();
    auto group = std::make_shared<DispatchGroup>();
    removeQueue_->addOperations(clearTasks(retentionPeriod, cacheTimeToLive), group);
    const std::int64_t conversions = queuePassWork(group);
    if (conversions == hlsBatchLimit) requestReScan();
    group->wait();
}

std::int64_t MovieOfflineManager::queuePassWork(const std::shared_ptr<DispatchGroup>& group) {
    const MovieOfflineConfig config = currentConfig();
    const std::set<std::string> checked = checkedDirs();
    std::vector<std::shared_ptr<Operation>> conversions = pass_->hlsTasks(config, checked, hlsBatchLimit);
    const auto count = static_cast<std::int64_t>(conversions.size());
    hlsQueue_->addOperations(std::move(conversions), group);
    zipQueue_->addOperations(pass_->zipTasks(config, checked), group);
    uploadQueue_->addOperations(pass_->uploadTasks(config, checked), group);
    return count;
}

void MovieOfflineManager::cycleEnded() {
    if (quitting_) return;
    watchOpenFolders();
    if (uploadsFailed_.exchange(false))
        scheduleRetry();
    else
        retryDelay_ = 0;
}

void MovieOfflineManager::scheduleRetry() {
    if (retryScheduled_ || paused_) return;
    retryDelay_ = retryDelay_ == 0 ? uploadRetrySeconds.load()
                                   : std::min(retryDelay_ * 2, uploadRetryLongestSeconds.load());
    retryScheduled_ = true;
    std::printf("MovieOfflineManager -- uploads failed, next pass in %lld s\n",
                static_cast<long long>(retryDelay_));
    std::fflush(stdout);
    std::weak_ptr<MovieOfflineManager> weak = weak_from_this();
    QTimer::singleShot(std::chrono::seconds(retryDelay_), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->retryScheduled_ = false;
        self->scan([] {});
    });
}

void MovieOfflineManager::watchOpenFolders() {
    if (folderWatch_) return folderWatch_->refresh();
    std::weak_ptr<MovieOfflineManager> weak = weak_from_this();
    folderWatch_ = std::make_unique<FolderCloseWatch>(recordingsPath_, [weak] {
        if (auto self = weak.lock()) self->scan([] {});
    });
}

void MovieOfflineManager::updateCheckedDirs() {
    std::set<std::string> found;
    for (const Path& marker : globBelow(recordingsPath_, "/*/checked")) {
        const std::string name = marker.dirname().filename().string();
        if (!name.ends_with("-unreadable")) found.insert(name);
    }
    std::lock_guard lock(mutex_);
    checkedDirs_ = std::move(found);
}

void MovieOfflineManager::logOperation(double start, double end, const std::string& text) {
    std::string shown = text;
    replaceAll(shown, recordingsPath_.string(), "\u2026");
    const std::string line = opLogLine(start, end, shown) + "\n";
    std::fputs(line.c_str(), stdout);
    fileLogger_->write(line);
}

}  // namespace mnemix::offline

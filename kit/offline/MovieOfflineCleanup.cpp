// The manager's removals: the clean-up of every pass and the two clearing
// commands, and the usage measurement they invalidate.

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "common/OpLogger.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "offline/StorageUsage.h"
#include "storage/OfflineOperations.h"
#include "storage/SingleFileHeader.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix::offline {

namespace {

bool isFile(const Path& path) {
    std::error_code error;
    return fs::is_regular_file(path.string(), error);
}

}  // namespace

MovieOfflineConfig MovieOfflineManager::currentConfig() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::vector<Path> MovieOfflineManager::globInCheckedDirs(const std::string& pattern) const {
    return offline::globInCheckedDirs(recordingsPath_, pattern, checkedDirs());
}

void MovieOfflineManager::setDestinationProblem(std::string problem) {
    {
        std::lock_guard lock(mutex_);
        if (destinationProblem_ == problem) return;
        destinationProblem_ = problem;
    }
    if (problem.empty()) return;
    const double now = Date::now().sinceReference;
    const std::string line = opLogLine(now, now, "MovieOfflineManager removals stopped: " + problem) + "\n";
    std::fputs(line.c_str(), stdout);
    fileLogger_->write(line);
}

std::vector<std::shared_ptr<Operation>> MovieOfflineManager::clearTasks(std::int64_t retention,
                                                                        std::int64_t cacheDays) {
    std::vector<std::shared_ptr<Operation>> tasks;
    // The manager outlives its queued operations: its destructor drains them.
    if (currentConfig().removeOriginalMovAfterHls) {
        for (const Path& movie : globInCheckedDirs("/*/movie-*.mov")) {
            // The converter's mark alone says nothing of a check cut off:
            // without the check's own mark the movies stay (the pass's
            // conversion task checks such a folder).
            if (!(movie.dirname() / "converted_to_hls").exists() || !hlsConversionChecked(movie.dirname()))
                continue;
            RemoveTaskParams params{movie,
                                    [this](const Path& path) { emit willRemoveChunked(path.string()); }};
            tasks.push_back(std::make_shared<RemoveTask>(std::move(params), RemoveTask::Completion{}));
        }
    }

    const std::shared_ptr<Storage> view = storage_->subdir("hlsNoEnc");
    const std::string offline = "destination " + storage_->id() + " is offline";
    if (!view->isOnline()) {
        setDestinationProblem(offline);
        return tasks;
    }
    {
        // Online again; whether it answers, the next check tells.
        std::lock_guard lock(mutex_);
        if (destinationProblem_ == offline) destinationProblem_.clear();
    }
    // Once the destination could not be asked, the rest of the batch stops
    // without asking again.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const auto addStored = [&](bool selected, const std::string& pattern) {
        if (!selected) return;
        for (const Path& file : globInCheckedDirs(pattern)) {
            if (!isFile(offlinePath(file, *view))) continue;
            if (!removableAfterRules(file, retention, cacheDays, removalEnvironment_)) continue;
            RemoveTaskParams params{file, [this, view, stopped](const Path& path) {
                                        if (*stopped) throw TextError("removal stopped: " + path.string());
                                        checkStored(path, view, *stopped);
                                    }};
            tasks.push_back(std::make_shared<RemoveTask>(std::move(params), RemoveTask::Completion{}));
        }
    };
    addStored(currentConfig().clearUploadedHigh, "/*/_segs_/movie-high-*/*.m4s");
    addStored(currentConfig().clearUploadedHalf, "/*/_segs_/movie-half-*/*.m4s");
    addStored(currentConfig().clearUploadedSmall, "/*/_segs_/movie-small-*/*.m4s");
    addStored(currentConfig().clearUploadedKeys, "/*/_segs_/enc.key");
    return tasks;
}

void MovieOfflineManager::checkStored(const Path& file, const std::shared_ptr<Storage>& view,
                                      std::atomic<bool>& stopped) {
    StoredCheck stored;
    try {
        stored = storedAtDestination(file, *view);
    } catch (const std::exception&) {
        // The task's failure in the log carries the cause.
        stopped = true;
        setDestinationProblem("destination " + storage_->id() + " cannot be reached");
        throw;
    }
    setDestinationProblem({});
    if (!stored)
        throw TextError(file.string() + " is not stored at " + storage_->id() +
                        (stored.why.empty() ? "" : ": " + stored.why));
}

void MovieOfflineManager::performClearTasks(std::int64_t retention) {
    std::printf("performClearTasks(%" PRId64 ")\n", retention);
    std::fflush(stdout);
    std::weak_ptr<MovieOfflineManager> weak = weak_from_this();
    std::thread([weak, retention] {
        auto self = weak.lock();
        if (!self) return;
        // Also before the first pass has looked at the folders.
        self->updateCheckedDirs();
        std::vector<std::shared_ptr<Operation>> tasks = self->clearTasks(retention, 0);
        for (const auto& task : tasks) task->setQueuePriority(Operation::QueuePriority::high);
        auto group = std::make_shared<DispatchGroup>();
        self->removeQueue_->addOperations(std::move(tasks), group);
        group->wait();
        std::puts("performClearTasks() done");
        std::fflush(stdout);
    }).detach();
}

void MovieOfflineManager::clearRetained() {
    performClearTasks(0);
    storageUsage()->invalidate();
}

void MovieOfflineManager::clearCached() {
    performClearTasks(retentionPeriod);
    storageUsage()->invalidate();
}

std::shared_ptr<StorageUsage> MovieOfflineManager::storageUsage() {
    std::lock_guard lock(mutex_);
    if (!storageUsage_) storageUsage_ = std::make_shared<StorageUsage>(weak_from_this());
    return storageUsage_;
}

}  // namespace mnemix::offline

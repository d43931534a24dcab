#include "offline/StorageUsage.h"

#include <filesystem>
#include <thread>

#include "common/MainThread.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "offline/RemovalRules.h"
#include "storage/SingleFileHeader.h"
#include "storage/StorageViews.h"

namespace mnemix::offline {

StorageUsage::StorageUsage(std::weak_ptr<MovieOfflineManager> manager) : manager_(std::move(manager)) {}

void StorageUsage::refresh() {
    if (state_ == State::calculating) return;
    if (manager_.expired()) return;
    std::weak_ptr<StorageUsage> weak = weak_from_this();
    runOnMain([weak] {
        if (auto self = weak.lock()) {
            emit self->willChange();
            self->state_ = State::calculating;
        }
    });
    std::thread([weak, manager = manager_] {
        std::shared_ptr<MovieOfflineManager> owner = manager.lock();
        if (!owner || weak.expired()) return;
        const Figures figures = measure(*owner);
        const Date at = Date::now();
        owner.reset();
        runOnMain([weak, figures, at] {
            if (auto self = weak.lock()) self->publish(figures, at);
        });
    }).detach();
}

void StorageUsage::invalidate() {
    emit willChange();
    retainedTotal_ = retainedLoRes_ = cachedTotal_ = cachedLoRes_ = 0;
    lastUpdated_.reset();
}

StorageUsage::Figures StorageUsage::measure(MovieOfflineManager& manager) {
    manager.updateCheckedDirs();
    const std::int64_t retention = MovieOfflineManager::retentionPeriod;
    const Date now = manager.removalEnvironment_.now();
    const std::shared_ptr<Storage> view = manager.storage()->subdir("hlsNoEnc");
    const auto sum = [&](const std::string& pattern, bool considerCached, std::uint64_t& retained,
                         std::uint64_t& cached) {
        for (const Path& file : manager.globInCheckedDirs(pattern)) {
            std::error_code error;
            if (!std::filesystem::is_regular_file(offlinePath(file, *view).string(), error)) continue;
            const std::uint64_t size = file.size();
            retained += size;
            if (considerCached && countsAsCached(Movie{file}.recordingDay(), retention, now)) cached += size;
        }
    };
    Figures figures;
    sum("/*/_segs_/movie-{high,half}-*/*.m4s", true, figures.retainedHigh, figures.cachedHigh);
    // The small rendition follows the preset, not the manager's switches.
    sum("/*/_segs_/movie-small-*/*.m4s", MovieOfflineConfig::defaultConfig().clearUploadedSmall,
        figures.retainedLow, figures.cachedLow);
    return figures;
}

void StorageUsage::publish(const Figures& figures, Date at) {
    emit willChange();
    retainedTotal_ = figures.retainedHigh + figures.retainedLow;
    retainedLoRes_ = figures.retainedLow;
    cachedTotal_ = figures.cachedHigh + figures.cachedLow;
    cachedLoRes_ = figures.cachedLow;
    lastUpdated_ = at;
    state_ = State::idle;
}

}  // namespace mnemix::offline

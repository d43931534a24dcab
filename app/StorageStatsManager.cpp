#include "StorageStatsManager.h"

#include "common/MainThread.h"

namespace tavrinox {

StorageStatsManager& StorageStatsManager::shared() {
    static StorageStatsManager manager;
    return manager;
}

void StorageStatsManager::updateLocal(std::optional<std::uint64_t> spaceUsed, std::uint64_t spaceFree,
                                      std::uint64_t spaceTotal, mnemix::LocalStorageManager::Status status) {
    if (!mnemix::assertMainThread()) return;
    localSpaceUsed_ = spaceUsed;
    localSpaceFree_ = spaceFree;
    localSpaceTotal_ = spaceTotal;
    localStatus_ = status;
    localLastUpdated_ = mnemix::Date::now();
    localState_ = State::idle;
    emit changed();
}

}  // namespace tavrinox

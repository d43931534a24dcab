// Making a manager for a recordings folder from the destination its
// "storageInfo.json" names.

#include <QUuid>
#include <cstdio>

#include "offline/MovieOfflineManager.h"
#include "storage/LocalStorage.h"
#include "storage/SealingKeys.h"
#include "storage/StorageInfoFiles.h"
#include "storage/StorageLocationManager.h"

namespace mnemix::offline {

std::shared_ptr<MovieOfflineManager> MovieOfflineManager::create(const Path& recordingsPath,
                                                                 const std::string& resolution,
                                                                 StorageLocationManager& locations,
                                                                 platform::UserDefaults& defaults) {
    const auto fail = [](const std::string& text) {
        std::puts(text.c_str());
        std::fflush(stdout);
        throw TextError(text);
    };
    LocalStorage folder(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                        recordingsPath.string());
    const std::optional<StorageInfo> info = readInfo<StorageInfo>(folder);
    if (!info) fail("MovieOfflineMananer:" + recordingsPath.string() + " no storageInfo.json");
    std::shared_ptr<Storage> storage = locations.storageWithPrefix(info->storageId);
    if (!storage)
        fail("StorageLocationManager:" + recordingsPath.string() + " storage:" + info->storageId +
             " not found");
    // The folder may have been connected to another destination before.
    return std::make_shared<MovieOfflineManager>(recordingsPath, std::move(storage), defaults, resolution,
                                                 PassHooks{}, std::string(), sealingKeysOf(locations));
}

}  // namespace mnemix::offline

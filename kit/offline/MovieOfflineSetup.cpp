// Making a manager for a recordings folder from the destination its
// "storageInfo.json" names.

#include <QUuid>
#include <cstdio>

#include "offline/MovieOfflineManager.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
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
    // The keys of every destination the machine keeps: the folder may have
    // been connected to one of them before.
    std::vector<SymmetricKey> formerKeys;
    for (const std::string& id : locations.listDestinations()) {
        try {
            const std::shared_ptr<Storage> other = locations.storage(id);
            for (Storage* layer = other.get(); auto* wrapping = dynamic_cast<WrappingStorage*>(layer);
                 layer = wrapping->storage().get())
                if (auto* sealing = dynamic_cast<EncryptedStorage*>(wrapping))
                    formerKeys.push_back(sealing->key());
        } catch (const std::exception& e) {
            std::printf("MovieOfflineManager: the key of destination %s is not at hand: %s\n", id.c_str(),
                        e.what());
        }
    }
    return std::make_shared<MovieOfflineManager>(recordingsPath, std::move(storage), defaults, resolution,
                                                 PassHooks{}, std::string(), std::move(formerKeys));
}

}  // namespace mnemix::offline

#include "storage/SealingKeys.h"

#include <cstdio>

#include "storage/EncryptedStorage.h"
#include "storage/StorageLocationManager.h"

namespace mnemix {

std::vector<SymmetricKey> sealingKeysOf(StorageLocationManager& locations) {
    std::vector<SymmetricKey> keys;
    for (const std::string& id : locations.listDestinations()) {
        try {
            const std::shared_ptr<Storage> storage = locations.storage(id);
            for (Storage* layer = storage.get(); auto* wrapping = dynamic_cast<WrappingStorage*>(layer);
                 layer = wrapping->storage().get())
                if (auto* sealing = dynamic_cast<EncryptedStorage*>(wrapping)) keys.push_back(sealing->key());
            // The keys of its connections sealed with a salt of their own.
            for (const auto& [name, value] : locations.configs().at(id).params)
                if (name.starts_with("key:"))
                    if (auto key = SymmetricKey::fromBase64(value)) keys.push_back(std::move(*key));
        } catch (const std::exception& e) {
            std::printf("the key of destination %s is not at hand: %s\n", id.c_str(), e.what());
        }
    }
    return keys;
}

std::map<std::string, std::shared_ptr<Storage>> keptDestinationsOf(StorageLocationManager& locations) {
    std::map<std::string, std::shared_ptr<Storage>> kept;
    for (const std::string& id : locations.listDestinations()) {
        try {
            if (std::shared_ptr<Storage> storage = locations.storage(id)) {
                kept.emplace(storage->destinationId(), storage);
                kept.emplace(id, std::move(storage));
            }
        } catch (const std::exception& e) {
            std::printf("the destination %s cannot be opened: %s\n", id.c_str(), e.what());
        }
    }
    return kept;
}

}  // namespace mnemix

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Data.h"
#include "storage/Storage.h"

namespace mnemix {

// Where the document of all storage destinations is kept: the desktop's
// Secret Service, or (developer builds only) a text or a file named in the
// environment, which are never written.
struct ConfigStore {
    struct Read {
        std::optional<Data> data;  // none when nothing is stored or reading failed
        std::string error;         // why reading failed; empty when nothing is stored
    };
    // Throws TextError with the reason when the document cannot be saved.
    std::function<void(const Data& document)> write;
    std::function<Read()> read;
    // "keychain:<service>", "json" or "unsafe:<path as passed>".
    std::string info;

    // Item service/account "configs" in the Secret Service.
    static ConfigStore create(const std::string& keychainService);
    static ConfigStore createJSON(std::string json);
    static ConfigStore createUnsafe(std::string path);
    // T52_UNSAFE_KEYCHAIN_JSON, else T52_UNSAFE_KEYCHAIN_FILE, else the
    // keychain of T52_KEYCHAIN or "ai.t52.meta.storage".
    static ConfigStore detect();

    // The two unsafe variables as the process started with them, read once
    // and then removed from the environment so no child process inherits the
    // secrets. Outside developer builds they are removed and ignored.
    struct UnsafeVariables {
        std::optional<std::string> json;
        std::optional<std::string> file;
    };
    static const UnsafeVariables& unsafeVariables();
};

// The configured storage destinations, by id, kept as one document in the
// configuration store. Operations block the caller and save at once.
class StorageLocationManager {
public:
    struct Config {
        std::string type;
        std::map<std::string, std::string> params;
        bool operator==(const Config&) const = default;
    };
    using Configs = std::map<std::string, Config>;

    // Made once, on first use, from ConfigStore::detect().
    static StorageLocationManager& global();

    explicit StorageLocationManager(ConfigStore configStore);

    const ConfigStore& configStore() const { return configStore_; }
    const Configs& configs() const { return configs_; }
    // A copy of these destinations whose changes are never saved, for work
    // off the thread that owns this manager.
    StorageLocationManager unsavedCopy() const;
    // Why the stored document could not be loaded; empty when it could (or
    // there was none). While set, save() refuses to write over it.
    const std::string& loadError() const { return loadError_; }

    // Writes the document. Throws TextError when the store refuses it, or
    // when the stored document could not be loaded (it would be lost). The
    // changes below throw the same and then leave the destinations as they
    // were.
    void save();
    // Null for an id that is not configured or an unknown type.
    std::shared_ptr<Storage> storage(const std::string& id);
    // "/path": a local folder; "id[:p1[:p2...]]": the destination with
    // nested prefix views, the last outermost. A first prefix whose own key
    // the destination keeps ("key:<p1>", with "salt:<p1>") is sealed under
    // that key instead of the destination's, or under both ("sealedInside:<p1>"
    // "true": the destination's key seals over it).
    std::shared_ptr<Storage> storageWithPrefix(const std::string& reference);
    void removeDestination(const std::string& name);
    // `json` is one {"type","params"} object; a decoding error changes nothing.
    void addConfig(const std::string& id, const std::string& json);
    void addDestination(const std::string& id, const std::string& type,
                        std::map<std::string, std::string> params);
    // Registers the storage's configuration record as a "storage" destination.
    void addStorage(const Storage& storage);
    std::vector<std::string> listDestinations() const;

    static constexpr char defaultKeychainService[] = "ai.t52.meta.storage";
    static constexpr char keychainAccount[] = "configs";

private:
    std::shared_ptr<Storage> storage(const std::string& id, int depth);
    // Applies `change` and saves; memory keeps the change only when the
    // store took it.
    void saveChange(const std::function<void(Configs&)>& change);

    const ConfigStore configStore_;
    Configs configs_;
    std::string loadError_;
};

}  // namespace mnemix

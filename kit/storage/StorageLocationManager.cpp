#include "storage/StorageLocationManager.h"

#include <QUuid>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/Failure.h"
#include "common/JSONCoding.h"
#include "common/TextHelpers.h"
#include "platform/KeychainItem.h"
#include "storage/CloudStorageS3.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageConfig.h"
#include "storage/StorageViews.h"

namespace mnemix {

namespace {

constexpr char unsafeJSONVariable[] = "T52_UNSAFE_KEYCHAIN_JSON";
constexpr char unsafeFileVariable[] = "T52_UNSAFE_KEYCHAIN_FILE";
// Deeper chains of prefixed destinations lead back to themselves.
constexpr int maxPrefixDepth = 32;

std::optional<std::string> takeVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
#ifdef PILVAR_DEVELOPER_BUILD
    std::string text = value;
    ::unsetenv(name);
    return text;
#else
    ::unsetenv(name);
    std::cerr << name << " is ignored: only developer builds read it" << std::endl;
    return std::nullopt;
#endif
}

std::string newUUIDText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

StorageLocationManager::Config configOf(const nlohmann::json& json) {
    return {json.at("type").get<std::string>(), json.at("params").get<std::map<std::string, std::string>>()};
}

const std::string& param(const std::string& id, const StorageLocationManager::Config& config,
                         const char* name) {
    const auto it = config.params.find(name);
    if (it == config.params.end()) throw TextError("storage " + id + " lacks the parameter " + name);
    return it->second;
}

std::shared_ptr<Storage> s3Storage(const std::string& id, const std::string& name,
                                   const StorageLocationManager::Config& config) {
    return std::make_shared<CloudStorageS3>(
        id, param(name, config, "endpoint"), param(name, config, "accessKeyId"),
        param(name, config, "secretAccessKey"), param(name, config, "bucket"));
}

std::shared_ptr<Storage> sealed(const std::string& name, const StorageLocationManager::Config& config,
                                std::shared_ptr<Storage> inner) {
    auto key = SymmetricKey::fromBase64(param(name, config, "key"));
    if (!key) throw TextError("storage " + name + " has a key that is not valid base64");
    // The outer layer's id is "id" for every destination, as stored data
    // expects. The key is stored derived; a salt beside it marks a password
    // key, which a configuration of the storage keeps.
    std::optional<std::string> salt;
    if (const auto found = config.params.find("salt"); found != config.params.end()) salt = found->second;
    const bool fromPassword = salt.has_value();
    return std::make_shared<EncryptedStorage>("id", std::move(inner), std::move(*key), std::move(salt),
                                              fromPassword);
}

}  // namespace

const ConfigStore::UnsafeVariables& ConfigStore::unsafeVariables() {
    static const UnsafeVariables variables{takeVariable(unsafeJSONVariable),
                                           takeVariable(unsafeFileVariable)};
    return variables;
}

ConfigStore ConfigStore::create(const std::string& keychainService) {
    ConfigStore store;
    store.info = "keychain:" + keychainService;
    store.read = [keychainService] {
        auto item = platform::readKeychainItem(keychainService, StorageLocationManager::keychainAccount);
        Read out;
        if (item.value) out.data = Data(item.value->begin(), item.value->end());
        out.error = std::move(item.error);
        return out;
    };
    store.write = [keychainService](const Data& document) {
        const std::string error =
            platform::writeKeychainItem(keychainService, StorageLocationManager::keychainAccount,
                                        std::string(document.begin(), document.end()));
        if (!error.empty())
            throw TextError("the storage destinations could not be saved in the keychain: " + error);
    };
    return store;
}

ConfigStore ConfigStore::createJSON(std::string json) {
    ConfigStore store;
    store.info = "json";
    store.read = [json = std::move(json)] { return Read{Data(json.begin(), json.end()), {}}; };
    store.write = [](const Data&) {};
    return store;
}

ConfigStore ConfigStore::createUnsafe(std::string path) {
    ConfigStore store;
    store.info = "unsafe:" + path;
    store.read = [standardized = standardizingPath(path)] {
        std::ifstream in(standardized, std::ios::binary);
        if (!in) return Read{std::nullopt, "the file cannot be read"};
        Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return Read{std::nullopt, "the file cannot be read"};
        return Read{std::move(bytes), {}};
    };
    store.write = [](const Data&) {};
    return store;
}

ConfigStore ConfigStore::detect() {
    const auto& unsafe = unsafeVariables();
    if (unsafe.json) return createJSON(*unsafe.json);
    if (unsafe.file) return createUnsafe(*unsafe.file);
    const char* service = std::getenv("T52_KEYCHAIN");
    return create(service ? service : StorageLocationManager::defaultKeychainService);
}

StorageLocationManager& StorageLocationManager::global() {
    static StorageLocationManager manager(ConfigStore::detect());
    return manager;
}

StorageLocationManager::StorageLocationManager(ConfigStore configStore)
    : configStore_(std::move(configStore)) {
    const ConfigStore::Read stored = configStore_.read();
    if (!stored.data) {
        // Nothing stored starts empty; a failed read must not be saved over.
        if (!stored.error.empty())
            loadError_ = "the stored storage destinations cannot be read: " + stored.error;
        return;
    }
    try {
        const auto document = nlohmann::json::parse(stored.data->begin(), stored.data->end());
        Configs loaded;
        for (const auto& [id, value] : document.items()) loaded.emplace(id, configOf(value));
        configs_ = std::move(loaded);
    } catch (const std::exception&) {
        // The decoder's words could quote the document, which holds secrets.
        loadError_ = "the stored storage destinations cannot be decoded";
    }
}

StorageLocationManager StorageLocationManager::unsavedCopy() const {
    StorageLocationManager copy(
        ConfigStore{[](const Data&) {}, [] { return ConfigStore::Read{}; }, "memory"});
    copy.configs_ = configs_;
    return copy;
}

void StorageLocationManager::save() {
    if (!loadError_.empty())
        throw TextError(loadError_ + "; they are kept as they are and nothing is saved over them");
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [id, config] : configs_)
        document[id] = {{"type", config.type}, {"params", config.params}};
    configStore_.write(encodeJSON(document));
}

std::shared_ptr<Storage> StorageLocationManager::storage(const std::string& id) {
    return storage(id, 0);
}

std::shared_ptr<Storage> StorageLocationManager::storage(const std::string& id, int depth) {
    const auto found = configs_.find(id);
    if (found == configs_.end()) return nullptr;
    const Config config = found->second;
    const std::string& type = config.type;
    if (type == "storage") {
        const auto text = config.params.find("config");
        if (text == config.params.end()) throw TextError("storage " + id + " failed");
        const auto record = StorageConfig::load(text->second);
        return record && *record ? (*record)->storage() : nullptr;
    }
    if (type == "S3") return s3Storage(id, id, config);
    if (type == "encryptedPrefixedS3") {
        auto prefixed = std::make_shared<PrefixedStorage>(newUUIDText(), s3Storage(newUUIDText(), id, config),
                                                          param(id, config, "prefix"));
        return sealed(id, config, std::move(prefixed));
    }
    if (type == "encryptedS3") return sealed(id, config, s3Storage(id, id, config));
    if (type == "PrefixedStorage") {
        if (depth >= maxPrefixDepth)
            throw TextError("storage " + id + " is a prefixed destination that leads back to itself");
        auto inner = storage(param(id, config, "storage"), depth + 1);
        if (!inner) return nullptr;
        return std::make_shared<PrefixedStorage>(id, std::move(inner), param(id, config, "prefix"));
    }
    if (type == "encryptedDirectory")
        return sealed(id, config, std::make_shared<LocalStorage>(id, param(id, config, "dir")));
    std::cout << "unkown storage type " << type << std::endl;
    return nullptr;
}

std::shared_ptr<Storage> StorageLocationManager::storageWithPrefix(const std::string& reference) {
    if (!reference.empty() && reference.front() == '/')
        return std::make_shared<LocalStorage>(newUUIDText(), reference);
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t colon; (colon = reference.find(':', from)) != std::string::npos; from = colon + 1)
        parts.push_back(reference.substr(from, colon - from));
    parts.push_back(reference.substr(from));
    std::shared_ptr<Storage> built = storage(parts.front());
    if (!built) return nullptr;
    std::size_t i = 1;
    // A folder with a key of its own (a connection the app sealed with its
    // own salt) is sealed under that key instead of the destination's.
    const auto& params = configs_.at(parts.front()).params;
    if (const auto own = parts.size() > 1 ? params.find("key:" + parts[1]) : params.end();
        own != params.end())
        if (auto* sealing = dynamic_cast<EncryptedStorage*>(built.get())) {
            auto key = SymmetricKey::fromBase64(own->second);
            if (!key) throw TextError("storage " + parts.front() + " has a key that is not valid base64");
            const auto salt = params.find("salt:" + parts[1]);
            // The tool's connections over a destination sealed at its root
            // are sealed under both keys, the destination's outermost.
            const auto inside = params.find("sealedInside:" + parts[1]);
            const bool twice = inside != params.end() && inside->second == "true";
            auto prefixed =
                std::make_shared<PrefixedStorage>(parts[1], twice ? built : sealing->storage(), parts[1]);
            built = std::make_shared<EncryptedStorage>(
                parts[1], std::move(prefixed), std::move(*key),
                salt == params.end() ? std::nullopt : std::optional<std::string>(salt->second), true);
            i = 2;
        }
    for (; i < parts.size(); ++i)
        built = std::make_shared<PrefixedStorage>(parts[i], std::move(built), parts[i]);
    return built;
}

void StorageLocationManager::saveChange(const std::function<void(Configs&)>& change) {
    // A change the store refused is not kept: the next save would write it.
    Configs before = configs_;
    change(configs_);
    try {
        save();
    } catch (...) {
        configs_ = std::move(before);
        throw;
    }
}

void StorageLocationManager::removeDestination(const std::string& name) {
    saveChange([&](Configs& configs) { configs.erase(name); });
}

void StorageLocationManager::addConfig(const std::string& id, const std::string& json) {
    Config config = configOf(nlohmann::json::parse(json));
    saveChange([&](Configs& configs) { configs[id] = std::move(config); });
}

void StorageLocationManager::addDestination(const std::string& id, const std::string& type,
                                            std::map<std::string, std::string> params) {
    saveChange([&](Configs& configs) { configs[id] = Config{type, std::move(params)}; });
}

void StorageLocationManager::addStorage(const Storage& storage) {
    Config config{"storage", {{"config", storage.config()->json().dump()}}};
    saveChange([&](Configs& configs) { configs[storage.id()] = std::move(config); });
}

std::vector<std::string> StorageLocationManager::listDestinations() const {
    std::vector<std::string> ids;
    for (const auto& [id, config] : configs_) ids.push_back(id);
    return ids;
}

}  // namespace mnemix

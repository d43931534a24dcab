#include "storage/StorageConfig.h"

#include <QString>

#include "common/JSONCoding.h"
#include "storage/CloudStorageS3.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageViews.h"

namespace mnemix {

StorageConfig::StorageConfig(std::string type, std::string id, Params params,
                             std::shared_ptr<StorageConfig> parent, std::optional<std::string> parentId)
    : type_(std::move(type)),
      id_(std::move(id)),
      params_(std::move(params)),
      parent_(std::move(parent)),
      parentId_(std::move(parentId)) {}

StorageConfig::~StorageConfig() {
    // Each link's parent is taken out before the link goes, so no release
    // nests inside another.
    std::shared_ptr<StorageConfig> next = std::move(parent_);
    while (next && next.use_count() == 1) next = std::move(next->parent_);
}

nlohmann::json StorageConfig::json() const {
    nlohmann::json object = {{"type", type_}, {"id", id_}, {"params", params_}};
    if (parent_) object["parent"] = parent_->json();
    if (parentId_) object["parentId"] = *parentId_;
    return object;
}

Data StorageConfig::encoded() const {
    return encodeJSON(json());
}

std::shared_ptr<StorageConfig> StorageConfig::fromJSON(const nlohmann::json& json) {
    std::shared_ptr<StorageConfig> parent;
    if (auto it = json.find("parent"); it != json.end() && !it->is_null()) parent = fromJSON(*it);
    return std::make_shared<StorageConfig>(json.at("type").get<std::string>(),
                                           json.at("id").get<std::string>(), json.at("params").get<Params>(),
                                           std::move(parent), optionalKey<std::string>(json, "parentId"));
}

std::optional<std::shared_ptr<StorageConfig>> StorageConfig::load(const std::string& text) {
    // Ill-formed UTF-8 does not survive the round trip through UTF-16.
    if (QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString() != text)
        return std::nullopt;
    return fromJSON(parseBoundedJSON(text));
}

namespace {

const std::string* param(const StorageConfig& config, const char* name) {
    const auto it = config.params().find(name);
    return it == config.params().end() ? nullptr : &it->second;
}

// One level over `inner` (null for the innermost), or null.
std::shared_ptr<Storage> buildLevel(const StorageConfig& config, std::shared_ptr<Storage> inner) {
    const std::string& type = config.type();
    if (type == "LocalStorage") {
        const auto* directory = param(config, "directory");
        return directory ? std::make_shared<LocalStorage>(config.id(), *directory) : nullptr;
    }
    if (type == "CloudStorageS3") {
        const auto *endpoint = param(config, "endpoint"), *accessKeyId = param(config, "accessKeyId"),
                   *secret = param(config, "secretAccessKey"), *bucket = param(config, "bucket");
        if (!endpoint || !accessKeyId || !secret || !bucket) return nullptr;
        return std::make_shared<CloudStorageS3>(config.id(), *endpoint, *accessKeyId, *secret, *bucket);
    }
    if (!inner) return nullptr;
    if (type == "PrefixedStorage") {
        const auto* prefix = param(config, "prefix");
        return prefix ? std::make_shared<PrefixedStorage>(config.id(), std::move(inner), *prefix) : nullptr;
    }
    if (type == "EncryptedStorage") {
        const auto* keyText = param(config, "key");
        auto key = keyText ? SymmetricKey::fromBase64(*keyText) : std::nullopt;
        if (!key) return nullptr;
        // A password key keeps its salt, so its record and its wording stay.
        const auto* salt = param(config, "salt");
        std::optional<std::string> passwordSalt = salt ? std::optional<std::string>(*salt) : std::nullopt;
        const bool fromPassword = passwordSalt.has_value();
        return std::make_shared<EncryptedStorage>(config.id(), std::move(inner), std::move(*key),
                                                  std::move(passwordSalt), fromPassword);
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<Storage> StorageConfig::storage() const {
    // Level by level from the innermost, so a long chain needs no deep stack.
    // A backend ends the chain; what lies below it is not used.
    const auto isWrapper = [](const StorageConfig* level) {
        return level->type_ == "PrefixedStorage" || level->type_ == "EncryptedStorage";
    };
    std::vector<const StorageConfig*> chain;
    for (const StorageConfig* level = this; level; level = level->parent_.get()) {
        chain.push_back(level);
        if (!isWrapper(level)) break;
    }
    if (isWrapper(chain.back())) return nullptr;
    std::shared_ptr<Storage> built;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        built = buildLevel(**it, std::move(built));
        if (!built) return nullptr;
    }
    return built;
}

}  // namespace mnemix

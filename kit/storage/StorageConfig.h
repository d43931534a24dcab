#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/Data.h"

namespace mnemix {

class Storage;

// What a storage is, its id, parameters and, for a wrapper, the record of the
// storage it wraps. The "key" and "secretAccessKey" parameters are secrets:
// a record is never logged or shown unmasked.
class StorageConfig {
public:
    using Params = std::map<std::string, std::string>;

    StorageConfig(std::string type, std::string id, Params params, std::shared_ptr<StorageConfig> parent = {},
                  std::optional<std::string> parentId = {});
    // Frees the parent chain link by link, so a long chain cannot exhaust
    // the stack.
    ~StorageConfig();
    StorageConfig(const StorageConfig&) = delete;
    StorageConfig& operator=(const StorageConfig&) = delete;

    const std::string& type() const { return type_; }
    const std::string& id() const { return id_; }
    const Params& params() const { return params_; }
    const std::shared_ptr<StorageConfig>& parent() const { return parent_; }
    const std::optional<std::string>& parentId() const { return parentId_; }

    // {"type","id","params"[,"parent"][,"parentId"]}.
    nlohmann::json json() const;
    // The JSON text (sorted members, "/" not escaped).
    Data encoded() const;
    // Throws nlohmann's error for a missing or mistyped member.
    static std::shared_ptr<StorageConfig> fromJSON(const nlohmann::json& json);
    // None for text that is not UTF-8; the decoder's error for text that is
    // no configuration.
    static std::optional<std::shared_ptr<StorageConfig>> load(const std::string& text);

    // The storage chain the record describes, each level with its own id;
    // null for a type other than the four kinds kept as records
    // ("SubDirStorage" included), a missing parameter, a wrapper without its
    // parent, or a key that is not strict base64.
    std::shared_ptr<Storage> storage() const;

private:
    std::string type_;
    std::string id_;
    Params params_;
    std::shared_ptr<StorageConfig> parent_;
    std::optional<std::string> parentId_;
};

}  // namespace mnemix

#include "storage/StorageConfig.h"

#include <QString>

#include "common/JSONCoding.h"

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

}  // namespace mnemix

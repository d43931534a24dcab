#include "storage/StorageViews.h"

#include "storage/StorageConfig.h"

namespace mnemix {

PrefixView::PrefixView(std::string id, std::shared_ptr<Storage> storage, std::string prefix)
    : WrappingStorage(std::move(id), std::move(storage)), prefix_(std::move(prefix)) {}

std::shared_ptr<StorageConfig> PrefixView::config() const {
    return std::make_shared<StorageConfig>(className(), id(), StorageConfig::Params{{"prefix", prefix_}},
                                           storage()->config());
}

}  // namespace mnemix

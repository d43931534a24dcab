#pragma once

#include <memory>
#include <string>

#include "storage/WrappingStorage.h"

namespace mnemix {

// Puts every key of a view under `prefix` + "/" in the storage it wraps. The
// two kinds differ only in how the id is set and in their configuration's
// type.
class PrefixView : public WrappingStorage {
public:
    const std::string& prefix() const { return prefix_; }
    std::shared_ptr<StorageConfig> config() const override;

protected:
    PrefixView(std::string id, std::shared_ptr<Storage> storage, std::string prefix);
    std::string innerKey(const std::string& key) const override { return prefix_ + "/" + key; }

private:
    const std::string prefix_;
};

// A destination of its own inside another storage, with its creator's id.
class PrefixedStorage : public PrefixView {
public:
    PrefixedStorage(std::string id, std::shared_ptr<Storage> storage, std::string prefix)
        : PrefixView(std::move(id), std::move(storage), std::move(prefix)) {}
    std::string className() const override { return "PrefixedStorage"; }
};

// The view subdir() makes: its id is its prefix, and the chain walk of
// description(), subdirs() and localPath() sees through it.
class SubDirStorage : public PrefixView {
public:
    SubDirStorage(std::shared_ptr<Storage> storage, std::string prefix)
        : PrefixView(prefix, std::move(storage), prefix) {}
    std::string className() const override { return "SubDirStorage"; }
};

}  // namespace mnemix

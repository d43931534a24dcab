#pragma once

#include <memory>
#include <string>

#include "storage/Storage.h"

namespace mnemix {

// A storage over another one: every operation goes to the wrapped storage
// with the key innerKey() makes, and the online flag is the wrapped one's.
// Wrappers override what they change.
class WrappingStorage : public Storage {
public:
    const std::shared_ptr<Storage>& storage() const { return storage_; }

    std::string id() const override { return id_; }
    bool isOnline() const override { return storage_->isOnline(); }
    void setOnline(bool online) override { storage_->setOnline(online); }

    void write(const Data& data, const std::string& key, bool encrypted,
               const StorageProgress& progress) override {
        storage_->write(data, innerKey(key), encrypted, progress);
    }
    void writeFromFile(const Path& file, const std::string& key, bool encrypted,
                       const StorageProgress& progress) override {
        storage_->writeFromFile(file, innerKey(key), encrypted, progress);
    }
    Data read(const std::string& key, bool encrypted) override {
        return storage_->read(innerKey(key), encrypted);
    }
    void readToFile(const std::string& key, bool encrypted, const Path& file,
                    std::optional<std::uint64_t> size) override {
        storage_->readToFile(innerKey(key), encrypted, file, size);
    }
    void remove(const std::string& key) override { storage_->remove(innerKey(key)); }
    std::vector<StorageObjectInfo> list(const std::string& prefix) override {
        return storage_->list(innerKey(prefix));
    }
    void list(const std::string& prefix, const StorageListCallback& callback) override {
        storage_->list(innerKey(prefix), callback);
    }
    bool exists(const std::string& key) override { return storage_->exists(innerKey(key)); }

protected:
    WrappingStorage(std::string id, std::shared_ptr<Storage> storage)
        : storage_(std::move(storage)), id_(std::move(id)) {}
    virtual std::string innerKey(const std::string& key) const { return key; }

private:
    std::shared_ptr<Storage> storage_;
    const std::string id_;
};

}  // namespace mnemix

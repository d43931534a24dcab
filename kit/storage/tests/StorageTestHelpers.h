#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Data.h"
#include "storage/Storage.h"

namespace mnemix {

inline Data bytesOf(const std::string& text) {
    return Data(text.begin(), text.end());
}

inline std::string textOf(const Data& data) {
    return std::string(data.begin(), data.end());
}

// The bytes of tests/fixtures/<name>.
Data fixtureBytes(const std::string& name);

class EncryptedStorage;

// The process's peak resident memory (VmHWM) in KiB, and its reset to the
// memory resident now, so a step's own peak can be read.
long peakResidentKiB();
void resetPeakResident();

// Writes `text` sealed at `key` through `original`, rebuilds the chain from
// its configuration and checks that the rebuilt outer layer seals with the
// same id and key and reads the text back. The rebuilt layer's inner
// storage, or null after a failure.
std::shared_ptr<Storage> expectRebuiltSealing(const std::shared_ptr<EncryptedStorage>& original,
                                              const std::string& key, const std::string& text);

// A storage built over a local folder, and where its keys land in it.
struct BuiltStorage {
    std::shared_ptr<Storage> storage;
    std::string innerPrefix;  // "" or "P/": what a key gets in front on disk
};

// One arrangement the storage contract is run against.
struct StorageKind {
    std::string name;
    std::function<BuiltStorage(const std::string& folder)> make;
    bool sealed = false;         // objects written and read sealed
    std::uint64_t overhead = 0;  // stored bytes beyond the plaintext
};

// The local folder, both views over it, and a sealing wrapper over each.
std::vector<StorageKind> storageKinds();

// Passes everything to the storage it wraps and counts the calls.
class CountingStorage : public Storage {
public:
    explicit CountingStorage(std::shared_ptr<Storage> inner) : inner_(std::move(inner)) {}

    std::atomic<int> writes = 0, reads = 0, removes = 0, lists = 0, existsCalls = 0;
    int calls() const { return writes + reads + removes + lists + existsCalls; }

    std::string id() const override { return inner_->id(); }
    bool isOnline() const override { return inner_->isOnline(); }
    void setOnline(bool online) override { inner_->setOnline(online); }
    std::shared_ptr<StorageConfig> config() const override { return inner_->config(); }
    void write(const Data& data, const std::string& key, bool encrypted,
               const StorageProgress& progress) override {
        ++writes;
        inner_->write(data, key, encrypted, progress);
    }
    Data read(const std::string& key, bool encrypted) override {
        ++reads;
        return inner_->read(key, encrypted);
    }
    void readToFile(const std::string& key, bool encrypted, const Path& file,
                    std::optional<std::uint64_t> size) override {
        ++reads;
        inner_->readToFile(key, encrypted, file, size);
    }
    void remove(const std::string& key) override {
        ++removes;
        inner_->remove(key);
    }
    using Storage::list;
    void list(const std::string& prefix, const StorageListCallback& callback) override {
        ++lists;
        inner_->list(prefix, callback);
    }
    bool exists(const std::string& key) override {
        ++existsCalls;
        return inner_->exists(key);
    }
    std::string className() const override { return inner_->className(); }

private:
    std::shared_ptr<Storage> inner_;
};

}  // namespace mnemix

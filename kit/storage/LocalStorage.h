#pragma once

#include <atomic>
#include <string>

#include "common/FileCopy.h"
#include "storage/Storage.h"

namespace mnemix {

// A storage in a folder of the local disk: the object "a/b/c" is the file c
// in the sub-folder b of the sub-folder a. Keys that are absolute or climb
// out through ".." are refused, since keys may come from stored headers.
class LocalStorage : public Storage {
public:
    // Touches nothing on disk. `faults` lets a test stop a write part-way.
    LocalStorage(std::string id, std::string path, FileCopyFaults faults = {});

    std::string id() const override { return id_; }
    bool isOnline() const override { return online_; }
    void setOnline(bool online) override { online_ = online; }
    const std::string& directory() const { return directory_; }

    std::shared_ptr<StorageConfig> config() const override;
    // Makes the missing folders, then replaces the file atomically.
    void write(const Data& data, const std::string& key, bool encrypted,
               const StorageProgress& progress) override;
    // Copied a MiB at a time, replacing the object atomically.
    void writeFromFile(const Path& file, const std::string& key, bool encrypted,
                       const StorageProgress& progress) override;
    Data read(const std::string& key, bool encrypted) override;
    void readToFile(const std::string& key, bool encrypted, const Path& file,
                    std::optional<std::uint64_t> size) override;
    // Fails also when nothing is there; a folder goes with its contents, and
    // the temporary of a cut write to the key goes too.
    void remove(const std::string& key) override;
    using Storage::list;
    // Regular files only (links are not followed), hidden ones included, in
    // the order the folders hold them.
    void list(const std::string& prefix, const StorageListCallback& callback) override;
    // True for a file or a folder.
    bool exists(const std::string& key) override;
    std::string className() const override { return "LocalStorage"; }

private:
    std::string pathOf(const std::string& key) const;

    std::string id_;
    std::atomic<bool> online_ = true;
    const std::string directory_;
    const FileCopyFaults faults_;
};

}  // namespace mnemix

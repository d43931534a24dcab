#pragma once

#include <filesystem>

#include "account/backend/Backend.h"

namespace mnemix::backend {

// Objects as files below a folder: the bytes in "objects/<path>", the
// metadata in "metadata/<path>.json", both mode 0600. Addresses are file
// addresses, which no other machine can read.
class FolderObjectStorage : public ObjectStorage {
public:
    explicit FolderObjectStorage(std::filesystem::path folder);

    Promise<Done> put(const std::string& path, const QByteArray& bytes,
                      const ObjectMetadata& metadata) override;
    Promise<QByteArray> get(const std::string& path) override;
    Promise<ObjectMetadata> metadata(const std::string& path) override;
    Promise<Done> remove(const std::string& path) override;
    Promise<std::string> downloadURL(const std::string& path) override;
    bool sharesPublicly() const override { return false; }

private:
    std::filesystem::path objectFile(const std::string& path) const;
    std::filesystem::path metadataFile(const std::string& path) const;

    std::filesystem::path folder_;
};

}  // namespace mnemix::backend

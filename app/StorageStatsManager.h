#pragma once

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/Date.h"
#include "db/LocalStorageManager.h"

namespace tavrinox {

// The local disk figures the recorder last reported, for the storage
// settings. Main thread only; `changed` announces each update.
class StorageStatsManager : public QObject {
    Q_OBJECT
public:
    enum class State { loading, idle };

    static StorageStatsManager& shared();

    // Publishes the figures with the current time and keeps them.
    void updateLocal(std::optional<std::uint64_t> spaceUsed, std::uint64_t spaceFree,
                     std::uint64_t spaceTotal, mnemix::LocalStorageManager::Status status);

    std::optional<std::uint64_t> localSpaceUsed() const { return localSpaceUsed_; }
    std::optional<std::uint64_t> localSpaceFree() const { return localSpaceFree_; }
    std::optional<std::uint64_t> localSpaceTotal() const { return localSpaceTotal_; }
    mnemix::LocalStorageManager::Status localStatus() const { return localStatus_; }
    std::optional<mnemix::Date> localLastUpdated() const { return localLastUpdated_; }
    State localState() const { return localState_; }

    // The data folder's size on disk, as `du` counts it; 0 until measured.
    std::uint64_t dataFolderSize() const { return dataFolderSize_; }
    std::optional<mnemix::Date> dataFolderLastUpdated() const { return dataFolderLastUpdated_; }
    State dataFolderState() const { return dataFolderState_; }
    // Measures the base folder in a child process unless a measurement
    // runs; the figures change only when it succeeds.
    void updateDataFolderSize();
    void updateDataFolderSize(const std::filesystem::path& folder);

signals:
    void changed();

private:
    std::optional<std::uint64_t> localSpaceUsed_;
    std::optional<std::uint64_t> localSpaceFree_;
    std::optional<std::uint64_t> localSpaceTotal_;
    mnemix::LocalStorageManager::Status localStatus_ = mnemix::LocalStorageManager::Status::unknown;
    std::optional<mnemix::Date> localLastUpdated_;
    State localState_ = State::loading;
    std::uint64_t dataFolderSize_ = 0;
    std::optional<mnemix::Date> dataFolderLastUpdated_;
    State dataFolderState_ = State::idle;
};

}  // namespace tavrinox

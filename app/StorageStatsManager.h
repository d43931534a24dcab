#pragma once

#include <QObject>
#include <cstdint>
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

signals:
    void changed();

private:
    std::optional<std::uint64_t> localSpaceUsed_;
    std::optional<std::uint64_t> localSpaceFree_;
    std::optional<std::uint64_t> localSpaceTotal_;
    mnemix::LocalStorageManager::Status localStatus_ = mnemix::LocalStorageManager::Status::unknown;
    std::optional<mnemix::Date> localLastUpdated_;
    State localState_ = State::loading;
};

}  // namespace tavrinox

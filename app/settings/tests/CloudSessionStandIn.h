#pragma once

// A cloud session for the storage figures' tests: the app makes none yet,
// so the tests stand one in, on the managed storage or on `storage`.

#include <functional>
#include <memory>
#include <optional>

#include "storage/StorageStatsManager.h"

namespace settingstest {

// The offline manager's usage, counting the refreshes asked of it.
class StandInUsage : public tavrinox::SyncedUsage {
public:
    State state() const override { return State::idle; }
    Figures figures() const override { return figures_; }
    void refresh() override { ++refreshes; }
    void set(Figures figures) {
        figures_ = figures;
        emit figuresChanged();
    }
    int refreshes = 0;

private:
    Figures figures_{1, 2, 3, 4};
};

class StandInSession : public tavrinox::CloudStatsSession {
public:
    tavrinox::SyncedUsage* storageUsage() override { return withUsage ? &usage : nullptr; }
    bool usesManagedStorageQuota() const override { return managed; }
    void getStorageStat(std::function<void(std::optional<StatResponse>)> done) override {
        ++statRequests;
        done(fail ? std::nullopt : std::optional<StatResponse>(StatResponse{6'000'000'000, 42}));
    }
    std::shared_ptr<mnemix::Storage> localConfiguredStorage() const override { return storage; }
    QString storageSize() const override { return QStringLiteral("1 TB"); }
    QString syncProgressText() const override { return QStringLiteral("Remote sync is idle"); }

    StandInUsage usage;
    bool withUsage = true;
    bool managed = true;
    bool fail = false;
    int statRequests = 0;
    std::shared_ptr<mnemix::Storage> storage;
};

}  // namespace settingstest

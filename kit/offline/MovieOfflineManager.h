#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/Path.h"
#include "offline/MovieOfflineConfig.h"

namespace platform {
class UserDefaults;
}

namespace mnemix::offline {

// The background pipeline over one recordings folder. So far it holds the
// switches and the process-wide settings every pass reads.
class MovieOfflineManager : public QObject {
    Q_OBJECT

public:
    // Process-wide, read when a pass uses them; the app sets them at start.
    static inline std::atomic<bool> createBackupForMov{true};
    static inline std::atomic<std::int64_t> hlsBatchLimit{std::numeric_limits<std::int64_t>::max()};
    static inline std::atomic<std::int64_t> retentionPeriod{10};
    static inline std::atomic<std::int64_t> cacheTimeToLive{1};

    // The switches start as the defaults store holds them; later changes of
    // the store by others are not picked up.
    MovieOfflineManager(Path recordingsPath, platform::UserDefaults& defaults);
    ~MovieOfflineManager() override;

    const MovieOfflineConfig& config() const { return config_; }
    // Notifies on every assignment; writes the keys only on a change.
    void setConfig(const MovieOfflineConfig& config);

    bool paused() const { return paused_; }
    void setPaused(bool paused);

signals:
    void configWillChange();
    void pausedChanged(bool paused);

private:
    Path recordingsPath_;
    platform::UserDefaults& defaults_;
    MovieOfflineConfig config_;
    std::atomic<bool> paused_{false};
};

}  // namespace mnemix::offline

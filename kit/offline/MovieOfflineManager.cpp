#include "offline/MovieOfflineManager.h"

#include "platform/UserDefaults.h"

namespace mnemix::offline {

MovieOfflineManager::MovieOfflineManager(Path recordingsPath, platform::UserDefaults& defaults)
    : recordingsPath_(std::move(recordingsPath)),
      defaults_(defaults),
      config_(MovieOfflineConfig::load(defaults)) {}

MovieOfflineManager::~MovieOfflineManager() = default;

void MovieOfflineManager::setConfig(const MovieOfflineConfig& config) {
    const MovieOfflineConfig previous = config_;
    emit configWillChange();
    config_ = config;
    if (config_ != previous) config_.save(defaults_);
}

void MovieOfflineManager::setPaused(bool paused) {
    if (paused_.exchange(paused) == paused) return;
    emit pausedChanged(paused);
}

}  // namespace mnemix::offline

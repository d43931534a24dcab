#include "common/RefusalLog.h"

#include <utility>

namespace mnemix {

std::optional<std::uint64_t> RefusalLog::refused(const std::string& peer, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto [entry, first] = peers_.try_emplace(peer);
    Peer& state = entry->second;
    ++state.unlogged;
    if (!first && now - state.lastLine < interval_) return std::nullopt;
    state.lastLine = now;
    return std::exchange(state.unlogged, 0);
}

std::string refusalCountSuffix(std::uint64_t count) {
    return count > 1 ? " (" + std::to_string(count) + " refused since the last line)" : std::string();
}

}  // namespace mnemix

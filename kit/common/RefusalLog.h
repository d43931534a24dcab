#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace mnemix {

// Keeps the log readable while a stranger hammers a local server: the first
// refusal of a peer is logged, later ones at most once per interval, with
// the number they stand for. Thread-safe.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit RefusalLog(Clock::duration interval = std::chrono::minutes(1)) : interval_(interval) {}

    // Counts a refusal of `peer` (a user id, or "unknown"): the number of
    // refusals the line due now stands for, or nothing while the peer's last
    // line is younger than the interval.
    std::optional<std::uint64_t> refused(const std::string& peer, Clock::time_point now = Clock::now());

private:
    struct Peer {
        Clock::time_point lastLine;
        std::uint64_t unlogged = 0;
    };
    const Clock::duration interval_;
    std::mutex mutex_;
    std::map<std::string, Peer> peers_;
};

// " (N refused since the last line)" for a count over 1, else nothing.
std::string refusalCountSuffix(std::uint64_t count);

}  // namespace mnemix

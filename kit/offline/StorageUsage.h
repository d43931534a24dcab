#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/Date.h"

namespace mnemix::offline {

class MovieOfflineManager;

// How much local disk the uploaded HLS segments of a manager's recordings
// folder take ("retained"), and how much of that lies beyond the retention
// ("cached"), each with its small-rendition part. Values change on the main
// thread only, announced by `willChange` just before.
class StorageUsage : public QObject, public std::enable_shared_from_this<StorageUsage> {
    Q_OBJECT

public:
    enum class State { idle, calculating };

    // Holds the manager weakly.
    explicit StorageUsage(std::weak_ptr<MovieOfflineManager> manager);

    State state() const { return state_; }
    std::uint64_t retainedTotal() const { return retainedTotal_; }
    std::uint64_t retainedLoRes() const { return retainedLoRes_; }
    std::uint64_t cachedTotal() const { return cachedTotal_; }
    std::uint64_t cachedLoRes() const { return cachedLoRes_; }
    std::uint64_t retainedHighRes() const { return retainedTotal_ - retainedLoRes_; }
    std::uint64_t cachedHighRes() const { return cachedTotal_ - cachedLoRes_; }
    // None before the first measurement and after invalidate().
    std::optional<Date> lastUpdated() const { return lastUpdated_; }

    // Starts a measurement in the background unless one runs or the manager
    // is gone; neither this object nor the manager is kept alive by it.
    void refresh();
    // The figures to 0 and no `lastUpdated`; the state stays.
    void invalidate();

signals:
    void willChange();

private:
    struct Figures {
        std::uint64_t retainedHigh = 0, retainedLow = 0, cachedHigh = 0, cachedLow = 0;
    };
    static Figures measure(MovieOfflineManager& manager);
    void publish(const Figures& figures, Date at);

    std::weak_ptr<MovieOfflineManager> manager_;
    State state_ = State::idle;
    std::uint64_t retainedTotal_ = 0;
    std::uint64_t retainedLoRes_ = 0;
    std::uint64_t cachedTotal_ = 0;
    std::uint64_t cachedLoRes_ = 0;
    std::optional<Date> lastUpdated_;
};

}  // namespace mnemix::offline

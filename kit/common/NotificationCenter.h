#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/EventExtensions.h"

namespace mnemix {

namespace NotificationName {
// A frame player showed another moment; user information "date" (Date).
inline constexpr char positionDidChange[] = "positionDidChange";
}  // namespace NotificationName

// In-process notices by name. A post reaches the observers of its name at
// that moment, synchronously on the posting thread, in the order they were
// added. Safe to use from any thread.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter();

    // The observer stays until the token goes; no call starts after that
    // (one already running on another thread runs to its end).
    [[nodiscard]] std::shared_ptr<void> addObserver(std::string name, Observer observer);
    void post(const Notification& notification);

private:
    struct Entry {
        std::string name;
        Observer observer;
        std::atomic<bool> removed{false};
    };
    // Shared with the tokens, which may outlive the centre.
    struct State {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };

    std::shared_ptr<State> state_;
};

}  // namespace mnemix

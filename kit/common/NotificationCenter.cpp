#include "common/NotificationCenter.h"

#include <algorithm>

namespace mnemix {

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

std::shared_ptr<void> NotificationCenter::addObserver(std::string name, Observer observer) {
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->observer = std::move(observer);
    {
        std::lock_guard lock(state_->mutex);
        state_->entries.push_back(entry);
    }
    std::weak_ptr<State> state = state_;
    return std::shared_ptr<void>(nullptr, [state, entry](void*) {
        entry->removed.store(true, std::memory_order_release);
        if (auto s = state.lock()) {
            std::lock_guard lock(s->mutex);
            std::erase(s->entries, entry);
        }
    });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> receivers;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& entry : state_->entries)
            if (entry->name == notification.name) receivers.push_back(entry);
    }
    for (const auto& entry : receivers)
        if (!entry->removed.load(std::memory_order_acquire)) entry->observer(notification);
}

}  // namespace mnemix

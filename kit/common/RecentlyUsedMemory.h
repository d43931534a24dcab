#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace mnemix {

// Values by key, at most `capacity` of them (none for 0): the least recently
// used goes first. Not synchronised; the owner guards it where threads share
// it.
template <class Key, class Value, class Hash = std::hash<Key>>
class RecentlyUsedMemory {
public:
    explicit RecentlyUsedMemory(std::size_t capacity) : capacity_(capacity) {}

    // The value, now the most recently used; null when the key is not known.
    const Value* find(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }

    // Stores or replaces the value as the most recently used.
    void insert(const Key& key, Value value) {
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = std::move(value);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.emplace_front(key, std::move(value));
        index_[key] = order_.begin();
        while (order_.size() > capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    std::size_t size() const { return order_.size(); }

private:
    using Entry = std::pair<Key, Value>;
    std::size_t capacity_;
    std::list<Entry> order_;  // most recent first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace mnemix

#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace mnemix {

// A value read and written under the box's own recursive lock. A change in
// place goes through modify(), which holds the lock for the whole change, so
// a set from another thread cannot fall between its read and its write.
template <class T>
class MutexedObject {
public:
    explicit MutexedObject(T value) : v_(std::move(value)) {}
    MutexedObject(const MutexedObject&) = delete;
    MutexedObject& operator=(const MutexedObject&) = delete;

    T v() const {
        std::lock_guard lock(mutex_);
        return v_;
    }

    void setV(T value) {
        std::lock_guard lock(mutex_);
        v_ = std::move(value);
    }

    // Runs fn(value&) under the lock and returns what it returns; fn may read
    // or set the box again on the same thread.
    template <class Fn>
    auto modify(Fn&& fn) -> std::invoke_result_t<Fn, T&> {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(v_);
    }

private:
    mutable std::recursive_mutex mutex_;
    T v_;
};

}  // namespace mnemix

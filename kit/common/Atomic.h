#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace mnemix {

// A value that any thread may read and write. Every access copies under the
// box's lock and the copy is used outside it.
//
// There are deliberately no compound operators: `box.set(box.get() + 1)` is two
// accesses and loses another thread's write that falls between them. A
// read-modify-write goes through `update`, which holds the lock throughout.
template <class Value>
class Atomic {
public:
    explicit Atomic(Value wrappedValue = Value{}) : value_(std::move(wrappedValue)) {}
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    Value get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(Value newValue) {
        std::lock_guard lock(mutex_);
        value_ = std::move(newValue);
    }

    // Runs `fn(value&)` under the lock and returns its result by value. `fn`
    // must not touch this box again (the lock is not recursive).
    template <class Fn>
    auto update(Fn&& fn) -> std::decay_t<std::invoke_result_t<Fn, Value&>> {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

private:
    mutable std::mutex mutex_;
    Value value_;
};

}  // namespace mnemix

#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/MainThread.h"

namespace mnemix {

// Where a promise hands its outcome to a handler.
using Executor = std::function<void(std::function<void()>)>;

namespace executors {
// On the Qt main thread, always queued.
inline void main(std::function<void()> task) {
    runOnMain(std::move(task));
}
// On the thread that settles the promise (or attaches the handler, when the
// promise is already settled).
inline void immediate(std::function<void()> task) {
    task();
}
}  // namespace executors

// A value that arrives later, or an error. It settles once: the first
// fulfil or reject wins and later ones change nothing. Copies share one
// state, so the side that settles and the side that waits hold the same
// promise. Settling, attaching handlers and reading are safe from any
// thread; handlers never run under the promise's lock.
template <class T>
class Promise {
    struct State {
        std::mutex mutex;
        std::condition_variable settledSignal;
        bool settled = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::function<void()>> handlers;
    };

public:
    // A pending promise.
    Promise() : state_(std::make_shared<State>()) {}

    static Promise fulfilled(T value) {
        Promise p;
        p.fulfill(std::move(value));
        return p;
    }
    static Promise rejected(std::exception_ptr error) {
        Promise p;
        p.reject(std::move(error));
        return p;
    }
    template <class E>
    static Promise rejectedWith(E error) {
        return rejected(std::make_exception_ptr(std::move(error)));
    }

    // Whether this call settled it.
    bool fulfill(T value) const { return settle(std::move(value), nullptr); }
    bool reject(std::exception_ptr error) const { return settle(std::nullopt, std::move(error)); }
    template <class E>
    bool rejectWith(E error) const {
        return reject(std::make_exception_ptr(std::move(error)));
    }

    bool isPending() const {
        std::lock_guard lock(state_->mutex);
        return !state_->settled;
    }
    bool isFulfilled() const {
        std::lock_guard lock(state_->mutex);
        return state_->settled && !state_->error;
    }
    bool isRejected() const {
        std::lock_guard lock(state_->mutex);
        return state_->settled && state_->error;
    }
    // The value once fulfilled.
    std::optional<T> value() const {
        std::lock_guard lock(state_->mutex);
        return state_->error ? std::nullopt : state_->value;
    }
    // The error once rejected.
    std::exception_ptr error() const {
        std::lock_guard lock(state_->mutex);
        return state_->error;
    }

    // Exactly one of the handlers runs, once, through `on`, when the promise
    // settles (or at once through `on` when it already has). A missing
    // rejection handler drops the error.
    void then(Executor on, std::function<void(const T&)> onFulfilled,
              std::function<void(std::exception_ptr)> onRejected = {}) const {
        auto deliver = [state = state_, on = std::move(on), onFulfilled = std::move(onFulfilled),
                        onRejected = std::move(onRejected)]() {
            // Runs after settling, so the outcome no longer changes.
            std::optional<T> value;
            std::exception_ptr error;
            {
                std::lock_guard lock(state->mutex);
                value = state->value;
                error = state->error;
            }
            if (error) {
                if (onRejected) on([onRejected, error] { onRejected(error); });
            } else if (onFulfilled) {
                on([onFulfilled, value = std::move(value)] { onFulfilled(*value); });
            }
        };
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->settled) {
                state_->handlers.push_back(std::move(deliver));
                return;
            }
        }
        deliver();
    }

    // Blocks until settled or `timeout` passed; whether it settled. Never
    // call it on the thread that is to settle the promise.
    template <class Rep, class Period>
    bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(state_->mutex);
        return state_->settledSignal.wait_for(lock, timeout, [&] { return state_->settled; });
    }

    // Blocks until settled; the value, or the error thrown.
    T get() const {
        std::unique_lock lock(state_->mutex);
        state_->settledSignal.wait(lock, [&] { return state_->settled; });
        if (state_->error) std::rethrow_exception(state_->error);
        return *state_->value;
    }

    // The same promise (shared state), not equal outcomes.
    bool operator==(const Promise& other) const { return state_ == other.state_; }

private:
    bool settle(std::optional<T> value, std::exception_ptr error) const {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->settled) return false;
            state_->settled = true;
            state_->value = std::move(value);
            state_->error = std::move(error);
            handlers.swap(state_->handlers);
        }
        state_->settledSignal.notify_all();
        for (auto& h : handlers) h();
        return true;
    }

    std::shared_ptr<State> state_;
};

}  // namespace mnemix

#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace mnemix {

// A subscription: cancelled when the last holder lets it go.
class Cancellable {
public:
    explicit Cancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Cancellable() { cancel(); }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }

private:
    std::function<void()> cancel_;
};
using AnyCancellable = std::shared_ptr<Cancellable>;

// The single form: replaces (and so releases) the token under the key.
template <class Key>
void store(AnyCancellable token, std::map<Key, AnyCancellable>& tokens, const Key& key) {
    tokens[key] = std::move(token);
}
// The list form: keeps every token stored under the key.
template <class Key>
void store(AnyCancellable token, std::map<Key, std::vector<AnyCancellable>>& tokens, const Key& key) {
    tokens[key].push_back(std::move(token));
}
inline void store(AnyCancellable token, std::optional<AnyCancellable>& slot) {
    slot = std::move(token);
}

template <class T>
using Sink = std::function<void(const T&)>;

// A source of values: each subscription runs its own chain of operators.
// Values arrive on the thread that sends them.
template <class T>
struct Stream {
    std::function<AnyCancellable(Sink<T>)> subscribe;
};

// Sends each value to every subscriber; subscribers may come and go from
// any thread, and never run under the subject's lock.
template <class T>
class Subject {
public:
    Subject() : state_(std::make_shared<State>()) {}

    void send(const T& value) const {
        std::vector<std::shared_ptr<Sink<T>>> sinks;
        {
            std::lock_guard lock(state_->mutex);
            for (auto& [id, sink] : state_->sinks) sinks.push_back(sink);
        }
        for (auto& sink : sinks) (*sink)(value);
    }

    Stream<T> stream() const {
        std::weak_ptr<State> weak = state_;
        return {[weak](Sink<T> sink) -> AnyCancellable {
            auto state = weak.lock();
            if (!state) return std::make_shared<Cancellable>(nullptr);
            std::lock_guard lock(state->mutex);
            const int id = state->next++;
            state->sinks.emplace(id, std::make_shared<Sink<T>>(std::move(sink)));
            return std::make_shared<Cancellable>([weak, id] {
                if (auto s = weak.lock()) {
                    std::lock_guard lock(s->mutex);
                    s->sinks.erase(id);
                }
            });
        }};
    }

private:
    struct State {
        std::mutex mutex;
        int next = 0;
        std::map<int, std::shared_ptr<Sink<T>>> sinks;
    };
    std::shared_ptr<State> state_;
};

// A value that announces every assignment (also of an equal value) to its
// stream, after the change. The stream does not replay the current value.
template <class T>
class Published {
public:
    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    Published& operator=(T value) {
        value_ = std::move(value);
        subject_.send(value_);
        return *this;
    }
    Stream<T> stream() const { return subject_.stream(); }

private:
    T value_;
    Subject<T> subject_;
};

// (previous, current); the first pair has no previous value.
template <class T>
Stream<std::pair<std::optional<T>, T>> oldAndNewValue(Stream<T> source) {
    return {[source](Sink<std::pair<std::optional<T>, T>> sink) {
        auto previous = std::make_shared<std::optional<T>>();
        return source.subscribe([previous, sink](const T& value) {
            auto old = std::exchange(*previous, value);
            sink({std::move(old), value});
        });
    }};
}

// (previous set, current set); the first pair has an empty previous set.
template <class E>
Stream<std::pair<std::set<E>, std::set<E>>> oldAndNewValues(Stream<std::set<E>> source) {
    return {[source](Sink<std::pair<std::set<E>, std::set<E>>> sink) {
        auto previous = std::make_shared<std::set<E>>();
        return source.subscribe([previous, sink](const std::set<E>& value) {
            auto old = std::exchange(*previous, value);
            sink({std::move(old), value});
        });
    }};
}

// (added, removed) of each (old, new) pair.
template <class E>
Stream<std::pair<std::set<E>, std::set<E>>> addedAndRemovedValues(
    Stream<std::pair<std::set<E>, std::set<E>>> pairs) {
    return {[pairs](Sink<std::pair<std::set<E>, std::set<E>>> sink) {
        return pairs.subscribe([sink](const std::pair<std::set<E>, std::set<E>>& p) {
            std::set<E> added, removed;
            std::set_difference(p.second.begin(), p.second.end(), p.first.begin(), p.first.end(),
                                std::inserter(added, added.end()));
            std::set_difference(p.first.begin(), p.first.end(), p.second.begin(), p.second.end(),
                                std::inserter(removed, removed.end()));
            sink({std::move(added), std::move(removed)});
        });
    }};
}

template <class E>
Stream<std::pair<std::set<E>, std::set<E>>> addedAndRemovedValues(Stream<std::set<E>> sets) {
    return addedAndRemovedValues(oldAndNewValues(std::move(sets)));
}

template <class E>
Stream<std::set<E>> toSet(Stream<std::vector<E>> lists) {
    return {[lists](Sink<std::set<E>> sink) {
        return lists.subscribe(
            [sink](const std::vector<E>& list) { sink(std::set<E>(list.begin(), list.end())); });
    }};
}

// Drops a value equal to the one that passed last.
template <class T>
Stream<T> removeDuplicates(Stream<T> source) {
    return {[source](Sink<T> sink) {
        auto last = std::make_shared<std::optional<T>>();
        return source.subscribe([last, sink](const T& value) {
            if (*last && **last == value) return;
            *last = value;
            sink(value);
        });
    }};
}

// Writes each value into `member` of the object while it lives; holds the
// object weakly, so the object may keep the token itself.
template <class T, class Object, class Member>
AnyCancellable assign(Stream<T> source, Member Object::*member, std::weak_ptr<Object> object) {
    return source.subscribe([member, object](const T& value) {
        if (auto target = object.lock()) (*target).*member = value;
    });
}

}  // namespace mnemix

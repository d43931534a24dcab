#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "common/Atomic.h"
#include "common/Date.h"
#include "common/Failure.h"
#include "common/OpLogger.h"
#include "common/OperationQueue.h"

namespace mnemix {

// The outcome of a task: a value or the error its work failed with.
template <class T>
class OpResult {
public:
    static OpResult success(T value) { return OpResult(std::in_place_index<0>, std::move(value)); }
    static OpResult failure(std::exception_ptr error) {
        return OpResult(std::in_place_index<1>, std::move(error));
    }

    bool isSuccess() const { return v_.index() == 0; }
    explicit operator bool() const { return isSuccess(); }

    // Rethrows the error of a failed result.
    const T& value() const {
        if (!isSuccess()) std::rethrow_exception(std::get<1>(v_));
        return std::get<0>(v_);
    }
    std::exception_ptr error() const { return isSuccess() ? nullptr : std::get<1>(v_); }

private:
    template <size_t I, class A>
    OpResult(std::in_place_index_t<I> i, A&& a) : v_(i, std::forward<A>(a)) {}
    std::variant<T, std::exception_ptr> v_;
};

// The error's text: what() of a standard exception.
std::string errorText(const std::exception_ptr& error);

// The dynamic type's name without namespaces ("HlsTask").
std::string unqualifiedTypeName(const std::type_info& type);

// A value as the text a task's description shows.
template <class T>
std::string describeValue(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string>) {
        return std::string(v);
    } else if constexpr (requires { v.toStdString(); }) {
        return v.toStdString();
    } else if constexpr (requires { v.description(); }) {
        return std::string(v.description());
    } else if constexpr (requires(std::ostream & o) { o << v; }) {
        std::ostringstream out;
        out << v;
        return out.str();
    } else {
        return unqualifiedTypeName(typeid(T));
    }
}

// What the two task kinds share: the info and progress texts, their change
// announcements, and the report to the running queue's logger.
class OpTaskBase : public Operation {
public:
    std::string info() const;
    void setInfo(std::string text);
    std::string progress() const;
    void setProgress(std::string text);

    // Announce the change on the main thread, then store the text at once, so
    // observers woken there read the new value.
    virtual void updateProgress(std::string text);
    virtual void updateInfo(std::string text);

    std::string typeName() const { return unqualifiedTypeName(typeid(*this)); }

protected:
    // The logger of the ObservableOperationQueue running the calling thread.
    static OpLogger currentLogger();
    static double absoluteTime() { return Date::now().sinceReference; }
    void report(const OpLogger& logger, double start, double end, const std::exception_ptr& error) const;
    std::string describeTexts(const std::string& input) const;

private:
    Atomic<std::string> info_;
    Atomic<std::string> progress_;
};

// A synchronous task: the queue runs perform() on one of its threads and
// hands the outcome to the completion there, before the task counts as
// finished. A task cancelled before it starts runs neither.
template <class Input, class Result>
class OpTask : public OpTaskBase {
public:
    using Completion = std::function<void(const Input& input, OpResult<Result> result)>;

    OpTask(Input input, Completion complete) : input_(std::move(input)), complete_(std::move(complete)) {}

    const Input& input() const { return input_; }

    // Every task type provides its own work.
    virtual Result perform() {
        shouldNeverHappen(true, "need to subclass");
        throw TextError("need to subclass");
    }

    void main() override {
        const OpLogger logger = currentLogger();
        const double start = absoluteTime();
        std::optional<OpResult<Result>> result;
        try {
            result = OpResult<Result>::success(perform());
        } catch (...) {
            result = OpResult<Result>::failure(std::current_exception());
        }
        const double end = absoluteTime();
        report(logger, start, end, result->error());
        if (complete_) complete_(input_, std::move(*result));
    }

    std::string description() const override { return describeTexts(describeValue(input_)); }

private:
    const Input input_;
    Completion complete_;
};

// A task whose work is itself asynchronous: perform() starts it and calls
// `done` exactly once, from any thread, with the outcome. The task counts as
// executing on its queue until then; the completion runs where `done` is
// called, and the task finishes right after it.
template <class Input, class Result>
class OpTaskAsync : public OpTaskBase {
public:
    using Completion = std::function<void(const Input& input, OpResult<Result> result)>;
    using Done = std::function<void(OpResult<Result> result)>;

    enum class State { isReady, isExecuting, isFinished };

    OpTaskAsync(Input input, Completion complete)
        : input_(std::move(input)), complete_(std::move(complete)) {}

    const Input& input() const { return input_; }

    State state() const {
        std::lock_guard lock(stateMutex_);
        return state_;
    }
    // isFinished is final: once there, the state stays.
    void setState(State s) {
        {
            std::lock_guard lock(stateMutex_);
            if (state_ == State::isFinished || state_ == s) return;
            state_ = s;
        }
        notifyStateChanged();
    }

    virtual void perform(Done done) {
        shouldNeverHappen(true, "need to subclass");
        done(OpResult<Result>::failure(std::make_exception_ptr(TextError("need to subclass"))));
    }

    bool isReady() const override { return Operation::isReady() && state() == State::isReady; }
    bool isExecuting() const override { return state() == State::isExecuting; }
    bool isFinished() const override { return state() == State::isFinished; }

    void start() override {
        if (state() != State::isReady) return;
        if (isCancelled()) {
            setState(State::isFinished);
            return;
        }
        setState(State::isExecuting);
        main();
    }

    void main() override {
        // Looked up here, on the queue's thread, so the work is reported to
        // the queue that runs it.
        const OpLogger logger = currentLogger();
        const double start = absoluteTime();
        auto self = std::static_pointer_cast<OpTaskAsync>(shared_from_this());
        auto called = std::make_shared<std::atomic<bool>>(false);
        Done done = [self, logger, start, called](OpResult<Result> result) {
            if (shouldNeverHappen(called->exchange(true), "OpTaskAsync done called twice")) return;
            const double end = absoluteTime();
            self->report(logger, start, end, result.error());
            if (self->complete_) self->complete_(self->input_, std::move(result));
            self->finish();
        };
        try {
            perform(done);
        } catch (...) {
            // A failure before the work went asynchronous ends the task too,
            // unless it already reported.
            if (!called->load()) done(OpResult<Result>::failure(std::current_exception()));
        }
    }

    void finish() {
        {
            std::lock_guard lock(stateMutex_);
            if (state_ != State::isExecuting) return;
        }
        setState(State::isFinished);
    }

    std::string description() const override { return describeTexts(describeValue(input_)); }

private:
    const Input input_;
    Completion complete_;
    mutable std::mutex stateMutex_;
    State state_ = State::isReady;
};

}  // namespace mnemix

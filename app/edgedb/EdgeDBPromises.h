#pragma once

#include <exception>
#include <utility>

#include "common/Promise.h"

namespace tavrinox::edgedb {

// Chains of the controller's steps. Everything settles on the main
// thread, so the next step runs on the settling one.

// `next(value)` gives the next promise; a throw or a rejection ends the chain.
template <class U, class T, class F>
mnemix::Promise<U> andThen(const mnemix::Promise<T>& first, F next) {
    mnemix::Promise<U> out;
    first.then(
        mnemix::executors::immediate,
        [out, next](const T& value) {
            try {
                next(value).then(
                    mnemix::executors::immediate, [out](const U& result) { out.fulfill(result); },
                    [out](std::exception_ptr error) { out.reject(error); });
            } catch (...) {
                out.reject(std::current_exception());
            }
        },
        [out](std::exception_ptr error) { out.reject(error); });
    return out;
}

// `map(value)` gives the value; a throw rejects.
template <class U, class T, class F>
mnemix::Promise<U> mapped(const mnemix::Promise<T>& first, F map) {
    mnemix::Promise<U> out;
    first.then(
        mnemix::executors::immediate,
        [out, map](const T& value) {
            try {
                out.fulfill(map(value));
            } catch (...) {
                out.reject(std::current_exception());
            }
        },
        [out](std::exception_ptr error) { out.reject(error); });
    return out;
}

// `after(error)` runs once `first` settles, with its error or none.
template <class T, class F>
void whenSettled(const mnemix::Promise<T>& first, F after) {
    first.then(
        mnemix::executors::immediate, [after](const T&) { after(std::exception_ptr()); },
        [after](std::exception_ptr error) { after(error); });
}

inline std::string errorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace tavrinox::edgedb

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "EventLoop.h"
#include "common/Promise.h"

namespace testsupport {

// Runs the event loop until the promise settles, and returns it; fails the
// test when it never does.
template <class T>
mnemix::Promise<T> settled(const mnemix::Promise<T>& promise, std::chrono::milliseconds limit = hangGuard) {
    EXPECT_TRUE(spinUntil([&] { return !promise.isPending(); }, limit)) << "the promise never settled";
    return promise;
}

// The settled promise's value (none when it was rejected or never settled).
template <class T>
std::optional<T> await(const mnemix::Promise<T>& promise) {
    if (!spinUntil([&] { return !promise.isPending(); }, hangGuard)) {
        ADD_FAILURE() << "the promise never settled";
        return std::nullopt;
    }
    return promise.value();
}

}  // namespace testsupport

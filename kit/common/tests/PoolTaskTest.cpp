// test-labels: threads
#include <gtest/gtest.h>

#include <QThreadPool>
#include <future>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "common/PoolTask.h"

using namespace mnemix;

namespace {

// The pool's one thread exists before the tasks that matter are made: its
// start orders nothing after it, so under ThreadSanitizer only the hand-over
// keeps the captures, made on this thread, from looking raced by the worker
// that reads and frees them.
TEST(PoolTask, WhatATaskCarriesReachesAPoolThreadThatRanBefore) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::promise<void> first;
    startInPool(pool, [&first] { first.set_value(); });
    ASSERT_EQ(first.get_future().wait_for(testsupport::hangGuard), std::future_status::ready);
    for (char letter : {'a', 'b', 'c'}) {
        std::vector<std::string> words{std::string(40, letter), "and"};
        std::promise<std::string> joined;
        auto result = joined.get_future();
        startInPool(pool, [words = std::move(words), &joined] { joined.set_value(words[0] + words[1]); });
        ASSERT_EQ(result.wait_for(testsupport::hangGuard), std::future_status::ready);
        EXPECT_EQ(result.get(), std::string(40, letter) + "and");
    }
}

}  // namespace

// test-labels: threads
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/Atomic.h"

using namespace mnemix;

TEST(Atomic, ConcurrentWritesLeaveOneWholeValue) {
    // Long texts: a torn write would mix two of them.
    const std::string a(4096, 'a');
    const std::string b(4096, 'b');
    Atomic<std::string> box(std::string("start"));
    std::thread first([&] {
        for (int i = 0; i < 1000; ++i) box.set(a);
    });
    std::thread second([&] {
        for (int i = 0; i < 1000; ++i) box.set(b);
    });
    std::thread reader([&] {
        for (int i = 0; i < 1000; ++i) {
            const std::string seen = box.get();
            ASSERT_TRUE(seen == a || seen == b || seen == "start");
        }
    });
    first.join();
    second.join();
    reader.join();
    const std::string last = box.get();
    EXPECT_TRUE(last == a || last == b);
}

TEST(Atomic, UpdatesFromManyThreadsAreNotLost) {
    Atomic<std::vector<int>> box;
    Atomic<long> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2500; ++i) {
                box.update([&](std::vector<int>& v) { v.push_back(t); });
                counter.update([](long& c) { ++c; });
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(box.get().size(), 10000u);
    EXPECT_EQ(counter.get(), 10000);
    EXPECT_EQ(counter.update([](long& c) { return c * 2; }), 20000)
        << "update hands back the function's result";
}

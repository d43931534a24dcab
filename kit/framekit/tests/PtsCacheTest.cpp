// test-labels: threads
#include <gtest/gtest.h>

#include <thread>

#include "PtsFixture.h"
#include "framekit/PtsCache.h"

using namespace mnemix;
using ptsfixture::Folder;

TEST(PtsCache, EvictsLeastRecentlyUsedPastTheCostLimit) {
    Folder folder;
    const std::string a = folder.pts("a.pts", {1, 2, 3, 4});
    const std::string b = folder.pts("b.pts", {1, 2, 3, 4});
    const std::string c = folder.pts("c.pts", {1, 2, 3, 4});
    PtsCache cache(10);

    cache.pts(a);
    cache.pts(b);
    cache.pts(a);  // a is now the most recently used
    cache.pts(c);
    EXPECT_TRUE(cache.contains(a));
    EXPECT_FALSE(cache.contains(b));
    EXPECT_TRUE(cache.contains(c));
    EXPECT_EQ(cache.totalCost(), 8u);

    // A hit does not read the file again: a grown file stays as cached until
    // its entry is removed.
    folder.pts("a.pts", {1, 2, 3, 4, 5});
    EXPECT_EQ(cache.pts(a)->pts.size(), 4u);
    cache.removeObject(a);
    EXPECT_EQ(cache.pts(a)->pts.size(), 5u);

    cache.removeAllObjects();
    EXPECT_EQ(cache.totalCost(), 0u);
    EXPECT_FALSE(cache.contains(c));
}

TEST(PtsCache, UnreadableFilesAreNotStored) {
    Folder folder;
    PtsCache cache;
    EXPECT_EQ(cache.pts(folder.path() + "/missing.pts"), nullptr);
    EXPECT_EQ(cache.pts(folder.path()), nullptr);  // a folder
    EXPECT_FALSE(cache.contains(folder.path() + "/missing.pts"));

    const auto data = cache.pts(folder.pts("odd.pts", {7, -8}, 3));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->pts, (std::vector<std::int64_t>{7, -8}));
    EXPECT_EQ(data->description(), folder.path() + "/odd.pts count:2");
}

TEST(PtsCache, ConcurrentReadersAndEvictionsStayConsistent) {
    Folder folder;
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(folder.pts("f" + std::to_string(i) + ".pts", {i, i + 1, i + 2}));
    PtsCache cache(7);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const auto& path = files[static_cast<std::size_t>((round + t) % 6)];
                const auto data = cache.pts(path);
                ASSERT_NE(data, nullptr);
                EXPECT_EQ(data->pts.size(), 3u);
                if (round % 17 == 0) cache.removeObject(path);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_LE(cache.totalCost(), 7u);
}

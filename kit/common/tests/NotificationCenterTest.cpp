// test-labels: threads
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/NotificationCenter.h"

using namespace mnemix;

TEST(NotificationCenter, DeliversByNameInOrderOnThePostingThread) {
    NotificationCenter center;
    std::vector<std::string> seen;
    auto first = center.addObserver("a", [&](const Notification& n) { seen.push_back("first " + n.name); });
    auto second = center.addObserver("a", [&](const Notification& n) {
        seen.push_back("second " + std::any_cast<std::string>(n.userInfo->at("key")));
    });
    auto other = center.addObserver("b", [&](const Notification&) { seen.push_back("other"); });
    center.post({"a", std::map<std::string, std::any>{{"key", std::string("value")}}});
    EXPECT_EQ(seen, (std::vector<std::string>{"first a", "second value"}));

    seen.clear();
    first.reset();
    center.post({"a", std::map<std::string, std::any>{{"key", std::string("again")}}});
    EXPECT_EQ(seen, std::vector<std::string>{"second again"});

    std::thread::id on;
    auto where = center.addObserver("c", [&](const Notification&) { on = std::this_thread::get_id(); });
    std::thread poster([&] { center.post({"c", std::nullopt}); });
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(on, posterId);
}

TEST(NotificationCenter, TokensMayGoWhilePostsRunAndOutliveTheCentre) {
    auto center = std::make_unique<NotificationCenter>();
    std::atomic<int> calls{0};
    std::vector<std::shared_ptr<void>> tokens;
    for (int i = 0; i < 20; ++i)
        tokens.push_back(center->addObserver("x", [&](const Notification&) { ++calls; }));
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i) center->post({"x", std::nullopt});
    });
    while (!tokens.empty()) tokens.pop_back();
    poster.join();
    const int after = calls.load();
    center->post({"x", std::nullopt});
    EXPECT_EQ(calls.load(), after) << "no call starts once the token is gone";
    auto late = center->addObserver("x", [](const Notification&) {});
    center.reset();
    late.reset();
}

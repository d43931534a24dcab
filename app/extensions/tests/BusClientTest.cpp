// test-labels: redis threads
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "HangGuard.h"
#include "LogCapture.h"
#include "extensions/ExtensionBus.h"
#include "extensions/ExtensionError.h"

using namespace tavrinox::extensions;
using Clock = std::chrono::steady_clock;

namespace {

// The app's connections against the rig's private bus.
BusAddress rigBus() {
    std::ifstream in(std::getenv("PILVAR_TEST_REDIS_SECRET_FILE"));
    BusAddress address;
    address.socketPath = std::getenv("PILVAR_TEST_REDIS_SOCKET");
    in >> address.secret;
    return address;
}

TEST(BusClientTest, PublishedMessagesComeBackInOrder) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    BusClient client;
    client.open(rigBus(), "messages", [&](const std::string& payload) {
        std::lock_guard lock(mutex);
        received.push_back(payload);
        changed.notify_all();
    });
    ASSERT_TRUE(client.connected());
    // From several threads at once; each thread's own order is kept.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&client, t] {
            for (int i = 0; i < 50; ++i)
                client.publish("messages", std::to_string(t) + ":" + std::to_string(i));
        });
    client.publish("ui", "not subscribed");
    for (auto& thread : threads) thread.join();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, testsupport::hangGuard, [&] { return received.size() >= 200; }));
    std::vector<int> next(4, 0);
    for (const auto& payload : received) {
        const int t = payload[0] - '0';
        EXPECT_EQ(payload, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
    EXPECT_EQ(received.size(), 200u);
}

TEST(BusClientTest, AMissingServerIsTriedTheGivenNumberOfTimes) {
    BusAddress missing = rigBus();
    missing.socketPath += ".missing";
    BusClient client;
    const auto begin = Clock::now();
    EXPECT_THROW(client.open(
                     missing, "messages", [](const std::string&) {}, 20, std::chrono::milliseconds(50)),
                 ExtensionError);
    // 21 tries 50 ms apart: 20 waits. A refused connect takes no time, so
    // the upper bound only catches waits far longer than asked for.
    const auto took = Clock::now() - begin;
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(client.connected());
}

TEST(BusClientTest, ALostServerIsLoggedAndPublishingReturns) {
    testsupport::LogCapture logs;
    BusClient client;
    client.open(rigBus(), "messages", [](const std::string&) {});
    std::ifstream pidFile(std::getenv("PILVAR_TEST_REDIS_PID_FILE"));
    pid_t pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    const auto end = Clock::now() + testsupport::hangGuard;
    // The bus thread marks the link lost before it logs the loss.
    while ((client.connected() || !logs.contains("Redis connection lost")) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(logs.contains("Redis connection lost"));
    // Kept for the server's return, up to the queue's bound.
    EXPECT_TRUE(client.publish("messages", "{}"));
    EXPECT_FALSE(client.publish("messages", std::string(BusClient::queueLimit, 'x')));
    client.close();
    EXPECT_FALSE(client.publish("messages", "{}"));
}

}  // namespace

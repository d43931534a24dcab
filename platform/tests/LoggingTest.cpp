// test-labels: threads
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/Logging.h"

namespace {

// A sink's owner is destroyed right after removing it while another thread
// keeps logging: no call may still be running into the freed owner.
TEST(Logging, RemovingASinkWaitsForCallsInFlight) {
    std::atomic<bool> stop = false;
    std::thread logger([&] {
        while (!stop) qInfo("tick");
    });
    for (int i = 0; i < 200; ++i) {
        auto owner = std::make_unique<std::atomic<int>>(0);
        const int id = platform::addLogSink([seen = owner.get()](const platform::LogRecord&) { ++*seen; });
        while (*owner == 0) std::this_thread::yield();
        platform::removeLogSink(id);
        owner.reset();
    }
    stop = true;
    logger.join();
}

}  // namespace

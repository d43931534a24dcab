#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "HangGuard.h"

namespace testsupport {

// While it lives, a read that waits on the FIFO fails the test instead of
// hanging it: past the hang guard a writer opens and closes the FIFO, again
// and again, which lets each read go. Made before the reads, ended after.
class FifoRelease {
public:
    explicit FifoRelease(std::filesystem::path fifo)
        : guard_([fifo = std::move(fifo), done = done_.get_future()] {
              if (done.wait_for(hangGuard) == std::future_status::ready) return;
              ADD_FAILURE() << "the read waits on " << fifo;
              // Every later open that waits goes too, until the reader is done.
              do ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
              while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
          }) {}
    ~FifoRelease() {
        done_.set_value();
        guard_.join();
    }
    FifoRelease(const FifoRelease&) = delete;
    FifoRelease& operator=(const FifoRelease&) = delete;

private:
    std::promise<void> done_;
    std::thread guard_;
};

}  // namespace testsupport

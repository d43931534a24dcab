#pragma once

#include "platform/Logging.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Collects every log line written while it lives.
class LogCapture {
public:
    LogCapture() {
        id_ = platform::addLogSink([this](const platform::LogRecord& r) {
            std::lock_guard lock(mutex_);
            records_.push_back(r);
        });
    }
    ~LogCapture() { platform::removeLogSink(id_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<platform::LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (auto& r : records()) out.push_back(r.message);
        return out;
    }
    bool contains(const std::string& text) const {
        for (auto& m : messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

private:
    int id_ = 0;
    mutable std::mutex mutex_;
    std::vector<platform::LogRecord> records_;
};

}  // namespace testsupport

#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/MainThread.h"
#include "recorder/RecorderToAppProtocol.h"

namespace fakerecorder {

// The recorder's notices of captured frames, with the capture time of each.
class FrameNotices : public mnemix::RecorderToAppProtocol {
public:
    void publishExtensionMessageWithChannel(std::string channel, std::string event,
                                            std::optional<mnemix::Data> data) override {
        if (channel != "recorder" || event != "didCaptureFrame" || !data) return;
        const auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
        if (!json.is_object() || !json.contains("timestamp") || !json["timestamp"].is_number()) return;
        std::lock_guard lock(mutex_);
        times_.push_back(json["timestamp"].get<double>());
    }
    // Frames captured at `since` (seconds since 1970) or later.
    std::size_t countSince(double since) {
        std::lock_guard lock(mutex_);
        return std::count_if(times_.begin(), times_.end(), [since](double t) { return t >= since; });
    }
    // The capture time of the first frame captured at `since` or later.
    std::optional<double> firstSince(double since) {
        std::lock_guard lock(mutex_);
        const auto found =
            std::find_if(times_.begin(), times_.end(), [since](double t) { return t >= since; });
        if (found == times_.end()) return std::nullopt;
        return *found;
    }

    void updateStatistics(mnemix::RecorderStatistics) override {}
    void permissionsDidChange() override {}
    void imAlive(std::int32_t) override {}
    void updateHardwareAcceleratedEncodingWithIsEnabled(bool) override {}
    void didRaiseException(std::int64_t, std::optional<mnemix::Data>) override {}
    void extensionsAreConnected(bool) override {}
    void callMonitorNotificationWithName(std::int64_t, std::int64_t) override {}
    void didCaptureOCRWithId(std::int64_t, mnemix::CMTime, std::string, std::string, std::string, std::string,
                             std::string) override {
        if (onReading) mnemix::runOnMain(onReading);
    }
    // Run on the main thread for each reading the recorder reports, as the
    // app's handler reports it; set before the recorder starts.
    std::function<void()> onReading;
    void didCloseWritersWithBrackets(std::vector<std::string>) override {}
    void storageDidUpdate(mnemix::Data) override {}

private:
    std::mutex mutex_;
    std::vector<double> times_;
};

}  // namespace fakerecorder

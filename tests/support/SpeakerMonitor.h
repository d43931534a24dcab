#pragma once

// What the rig's default output plays, recorded from its monitor at 16 kHz
// mono while the monitor lives.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/audio/SoundServer.h"

namespace testsupport {

class SpeakerMonitor {
public:
    SpeakerMonitor() : connection_("speaker monitor") {
        const auto monitor = connection_.defaultSinkMonitor();
        if (!monitor) throw std::runtime_error("no default output");
        stream_ = connection_.record(
            *monitor, {16000, 1}, std::nullopt, 1600,
            [this](const float* samples, std::size_t frames) {
                std::lock_guard lock(mutex_);
                heard_.insert(heard_.end(), samples, samples + frames);
            },
            [](const std::string&) {});
    }
    // The stream goes first: its thread writes into what follows.
    ~SpeakerMonitor() { stream_.reset(); }
    std::vector<float> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    platform::audio::SoundServerConnection connection_;
    std::mutex mutex_;
    std::vector<float> heard_;
    std::unique_ptr<platform::audio::RecordStream> stream_;
};

}  // namespace testsupport

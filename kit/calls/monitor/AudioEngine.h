#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "calls/transcription/PcmBuffer.h"

namespace mnemix {

// Plays scheduled buffers (working format, channel 0) into the mixer, in
// order. Buffers scheduled before play() wait for it. Any thread.
class AudioPlayerNode {
public:
    void schedule(const PcmBuffer& buffer);
    void play();
    // Drops what is queued; later buffers wait for play() again.
    void stop();
    // Adds up to `frames` queued samples into `mix`; silence where none.
    void mixInto(float* mix, std::size_t frames);

private:
    // At most this much waits; older audio goes first.
    static constexpr std::size_t maxQueued = 16000 * 10;
    std::mutex mutex_;
    std::deque<float> queued_;
    bool playing_ = false;
};

// The mix of the call's sources at 16 kHz mono, paced by the clock (nothing
// is played aloud: the output volume is 0). Its tap gets blocks of 4096
// frames on the engine's thread while it runs.
class AudioEngine {
public:
    static constexpr std::size_t tapFrames = 4096;
    using Tap = std::function<void(std::shared_ptr<const PcmBuffer>)>;

    AudioEngine() = default;
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Main thread.
    void attach(std::shared_ptr<AudioPlayerNode> node);
    void installTap(Tap tap);
    void removeTap();
    void start();
    // Stops the clock; the nodes stay attached.
    void stop();
    bool isRunning() const { return running_; }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<AudioPlayerNode>> nodes_;
    Tap tap_;
    bool stopping_ = false;
    bool running_ = false;
    std::thread clock_;
};

}  // namespace mnemix

#include "calls/monitor/AudioEngine.h"

#include <algorithm>
#include <chrono>

namespace mnemix {

void AudioPlayerNode::schedule(const PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    const float* samples = buffer.channel(0);
    queued_.insert(queued_.end(), samples, samples + buffer.frameLength());
    if (queued_.size() > maxQueued)
        queued_.erase(queued_.begin(),
                      queued_.begin() + static_cast<std::ptrdiff_t>(queued_.size() - maxQueued));
}

void AudioPlayerNode::play() {
    std::lock_guard lock(mutex_);
    playing_ = true;
}

void AudioPlayerNode::stop() {
    std::lock_guard lock(mutex_);
    playing_ = false;
    queued_.clear();
}

void AudioPlayerNode::mixInto(float* mix, std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!playing_) return;
    const std::size_t n = std::min(frames, queued_.size());
    for (std::size_t i = 0; i < n; ++i) mix[i] += queued_[i];
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
}

AudioEngine::~AudioEngine() {
    stop();
}

void AudioEngine::attach(std::shared_ptr<AudioPlayerNode> node) {
    std::lock_guard lock(mutex_);
    nodes_.push_back(std::move(node));
}

void AudioEngine::installTap(Tap tap) {
    std::lock_guard lock(mutex_);
    tap_ = std::move(tap);
}

void AudioEngine::removeTap() {
    std::lock_guard lock(mutex_);
    tap_ = nullptr;
}

void AudioEngine::start() {
    if (running_) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    running_ = true;
    clock_ = std::thread([this] { run(); });
}

void AudioEngine::stop() {
    if (!running_) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    clock_.join();
    running_ = false;
}

void AudioEngine::run() {
    using namespace std::chrono;
    const auto begin = steady_clock::now();
    std::size_t produced = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto due = begin + duration_cast<steady_clock::duration>(
                                     duration<double>(static_cast<double>(produced + tapFrames) / 16000.0));
        if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
        auto mix = std::make_shared<PcmBuffer>(workingAudioFormat, tapFrames);
        mix->setFrameLength(tapFrames);
        for (auto& node : nodes_) node->mixInto(mix->channel(0), tapFrames);
        produced += tapFrames;
        Tap tap = tap_;
        lock.unlock();
        if (tap) tap(std::move(mix));
        lock.lock();
    }
}

}  // namespace mnemix

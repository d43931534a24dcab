#include "calls/playback/TimeStretch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mnemix {

TimeStretch::TimeStretch(int sampleRate) {
    // 30 ms windows, half overlapping, moved by at most a quarter window.
    window_ = static_cast<std::size_t>(std::max(64, sampleRate * 3 / 100)) & ~std::size_t{1};
    hop_ = window_ / 2;
    search_ = window_ / 4;
    shape_.resize(window_);
    // Periodic Hann: two halves overlapping sum to exactly one.
    for (std::size_t i = 0; i < window_; ++i)
        shape_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                            static_cast<double>(window_)));
    reset();
}

void TimeStretch::reset() {
    input_.clear();
    inputStart_ = 0;
    inputEnded_ = false;
    position_ = 0;
    lastStart_ = -1;
    overlap_.assign(window_, 0.0f);
    ready_.clear();
    readyOffset_ = 0;
    drained_ = false;
}

bool TimeStretch::fillInput(std::size_t upTo, const Reader& read) {
    const auto have = static_cast<std::size_t>(inputStart_) + input_.size();
    if (upTo > have && !inputEnded_) {
        const std::size_t want = upTo - have;
        const std::size_t old = input_.size();
        input_.resize(old + want);
        const std::size_t got = read(input_.data() + old, want);
        input_.resize(old + got);
        if (got < want) inputEnded_ = true;
    }
    return static_cast<std::size_t>(inputStart_) + input_.size() >= upTo;
}

bool TimeStretch::produceFrame(double rate, const Reader& read) {
    const auto nominal = static_cast<std::size_t>(std::llround(position_));
    fillInput(nominal + search_ + window_, read);
    const auto begin = static_cast<std::size_t>(inputStart_);
    const std::size_t end = begin + input_.size();
    if (inputEnded_ && nominal >= end) return false;
    const auto at = [&](std::size_t index) {
        return index >= begin && index < end ? input_[index - begin] : 0.0f;
    };

    std::size_t start = nominal;
    if (std::abs(rate - 1.0) > 1e-6 && lastStart_ >= 0) {
        // The place whose window best continues the last one's.
        const auto natural = static_cast<std::size_t>(lastStart_) + hop_;
        const std::size_t from = std::max(begin, nominal > search_ ? nominal - search_ : 0);
        double best = -INFINITY;
        for (std::size_t candidate = from; candidate <= nominal + search_; ++candidate) {
            double sum = 0;
            for (std::size_t i = 0; i < window_; i += 2) sum += double(at(candidate + i)) * at(natural + i);
            if (sum > best) {
                best = sum;
                start = candidate;
            }
        }
    }
    for (std::size_t i = 0; i < window_; ++i) overlap_[i] += at(start + i) * shape_[i];
    ready_.insert(ready_.end(), overlap_.begin(), overlap_.begin() + static_cast<std::ptrdiff_t>(hop_));
    std::move(overlap_.begin() + static_cast<std::ptrdiff_t>(hop_), overlap_.end(), overlap_.begin());
    std::fill(overlap_.end() - static_cast<std::ptrdiff_t>(hop_), overlap_.end(), 0.0f);
    lastStart_ = static_cast<double>(start);
    position_ += static_cast<double>(hop_) * rate;

    // Input no later window can reach goes.
    const double keepFrom = std::min(lastStart_ + static_cast<double>(hop_), position_ - double(search_));
    if (keepFrom > inputStart_ + static_cast<double>(window_)) {
        const auto drop = std::min(input_.size(), static_cast<std::size_t>(keepFrom - inputStart_));
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
        inputStart_ += static_cast<double>(drop);
    }
    return true;
}

std::size_t TimeStretch::process(float* out, std::size_t frames, double rate, const Reader& read) {
    if (!(rate > 0)) rate = 1;
    while (ready_.size() - readyOffset_ < frames && !drained_) {
        if (!produceFrame(rate, read)) {
            // The last window's fading half.
            ready_.insert(ready_.end(), overlap_.begin(),
                          overlap_.begin() + static_cast<std::ptrdiff_t>(hop_));
            drained_ = true;
        }
    }
    const std::size_t take = std::min(frames, ready_.size() - readyOffset_);
    std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(readyOffset_), take, out);
    readyOffset_ += take;
    if (readyOffset_ == ready_.size()) {
        ready_.clear();
        readyOffset_ = 0;
    }
    return take;
}

}  // namespace mnemix

#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace mnemix {

// Plays mono audio faster or slower at the same pitch: overlapping windows
// of the input, each moved a little to where it best continues the last
// one (WSOLA). At rate 1 the output is the input, after a fade-in of half
// a window (15 ms) at the start and after every reset.
class TimeStretch {
public:
    // Gives up to `frames` input samples; fewer only at the end.
    using Reader = std::function<std::size_t(float* out, std::size_t frames)>;

    explicit TimeStretch(int sampleRate);

    // Forgets all input, for a jump to another place.
    void reset();
    // Writes up to `frames` output samples at `rate` (input seconds per
    // output second) and returns how many; fewer once the input ended and
    // everything of it was played.
    std::size_t process(float* out, std::size_t frames, double rate, const Reader& read);

private:
    bool produceFrame(double rate, const Reader& read);
    bool fillInput(std::size_t upTo, const Reader& read);

    std::size_t window_;
    std::size_t hop_;
    std::size_t search_;
    std::vector<float> shape_;
    // Input from `inputStart_` on (absolute sample index of input_[0]).
    std::vector<float> input_;
    double inputStart_ = 0;
    bool inputEnded_ = false;
    // Where the next window would start without moving it, and where the
    // last one started.
    double position_ = 0;
    double lastStart_ = -1;
    std::vector<float> overlap_;
    std::vector<float> ready_;
    std::size_t readyOffset_ = 0;
    bool drained_ = false;
};

}  // namespace mnemix

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <numeric>
#include <vector>

#include "AudioClips.h"
#include "calls/monitor/EchoCanceller.h"

using namespace mnemix;

TEST(EchoCanceller, BufferSizesOfTheConvertedMicrophone) {
    struct Case {
        std::size_t tapFrames;
        double rate;
        std::size_t converted;
        std::size_t blocks;
        std::size_t padding;
    } cases[] = {
        {1024, 48000, 341, 3, 139}, {1024, 44100, 371, 3, 109}, {1024, 16000, 1024, 7, 96},
        {480, 48000, 160, 1, 0},    {0, 48000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(EchoCanceller::convertedCapacity(c.tapFrames, c.rate), c.converted);
        EXPECT_EQ(EchoCanceller::blocks(c.converted), c.blocks);
        EXPECT_EQ(c.blocks * EchoCanceller::blockSize - c.converted, c.padding);
    }

    // Exactly the buffer's own samples are written back; none without frames.
    EchoCanceller canceller;
    canceller.createInstance();
    std::vector<float> samples(341 + 8, 0.25f);
    EXPECT_EQ(canceller.processNearEnd(samples.data(), 341), 3u);
    EXPECT_EQ(std::vector<float>(samples.begin() + 341, samples.end()), std::vector<float>(8, 0.25f));
    EXPECT_EQ(canceller.processNearEnd(samples.data(), 0), 0u);
    canceller.freeInstance();
    std::vector<float> untouched(160, 0.25f);
    EXPECT_EQ(canceller.processNearEnd(untouched.data(), 160), 0u);
    EXPECT_EQ(untouched, std::vector<float>(160, 0.25f));
}

// The far end (speech A, as the call application plays it) comes back into
// the microphone later at half level, after a short room's 40 ms or a long
// 165 ms; the local speaker (speech B) talks in a pause of A. Once the
// canceller has heard A a few times, its echo is at least 20 dB down, and B
// comes through (the canceller delays what it passes by a few milliseconds).
TEST(EchoCanceller, ADelayedCopyOfTheFarEndIsRemovedWhileNearEndSpeechStays) {
    QTemporaryDir tmp;
    const auto a =
        testsupport::spokenClip("The quick brown fox jumps over the lazy dog beside the quiet river",
                                tmp.path().toStdString() + "/a.wav", "en-us");
    const auto b = testsupport::spokenClip("Seven green apples fell from the tall old tree",
                                           tmp.path().toStdString() + "/b.wav", "en+f3");
    ASSERT_FALSE(a.empty()) << "espeak-ng is needed";
    ASSERT_FALSE(b.empty());

    // A three times, B in a pause after the second time.
    const std::size_t gap = b.size() + 8000;
    const std::size_t repeats = 3;
    std::vector<float> far(repeats * (a.size() + gap), 0.0f);
    for (std::size_t r = 0; r < repeats; ++r)
        std::copy(a.begin(), a.end(), far.begin() + static_cast<std::ptrdiff_t>(r * (a.size() + gap)));
    const std::size_t bStart = 2 * a.size() + gap + 4000;
    for (const std::size_t delay : {std::size_t{640}, std::size_t{2640}}) {  // 40 ms and 165 ms
        SCOPED_TRACE(delay);
        std::vector<float> near(far.size(), 0.0f);
        for (std::size_t i = delay; i < near.size(); ++i) near[i] = 0.5f * far[i - delay];
        for (std::size_t i = 0; i < b.size(); ++i) near[bStart + i] += b[i];

        // As the recorder feeds it: far-end buffers and converted microphone
        // buffers of 341 frames, one after the other on one queue.
        EchoCanceller canceller;
        canceller.createInstance();
        std::vector<float> out = near;
        for (std::size_t at = 0; at < far.size(); at += 341) {
            const std::size_t n = std::min<std::size_t>(341, far.size() - at);
            canceller.bufferFarEnd(far.data() + at, n);
            canceller.processNearEnd(out.data() + at, n);
        }

        for (std::size_t r = 0; r < repeats; ++r) {
            const std::size_t at = r * (a.size() + gap) + delay;
            const double in = testsupport::energy(near.data() + at, a.size());
            const double left = testsupport::energy(out.data() + at, a.size() + 400);
            const double reduction = 10 * std::log10(in / std::max(left, 1e-12));
            std::printf("delay %zu, repeat %zu: echo reduction %.1f dB\n", delay, r, reduction);
            if (r == repeats - 1) {
                EXPECT_GE(reduction, 20.0);
            }
        }

        // B against the output at the canceller's own small delay.
        const double bEnergy = testsupport::energy(b.data(), b.size());
        double best = -1;
        std::size_t bestLag = 0;
        for (std::size_t lag = 0; lag <= 400; ++lag) {
            double dot = 0, outNorm = 0;
            for (std::size_t i = 0; i < b.size(); ++i) {
                dot += static_cast<double>(b[i]) * out[bStart + lag + i];
                outNorm += static_cast<double>(out[bStart + lag + i]) * out[bStart + lag + i];
            }
            const double correlation =
                dot / std::sqrt(outNorm * bEnergy * static_cast<double>(b.size()) + 1e-20);
            if (correlation > best) {
                best = correlation;
                bestLag = lag;
            }
        }
        const double kept = testsupport::energy(out.data() + bStart + bestLag, b.size()) / bEnergy;
        std::printf("near end: correlation %.3f at %zu samples, energy kept %.2f\n", best, bestLag, kept);
        EXPECT_GT(best, 0.75);
        EXPECT_GT(kept, 0.5);
        EXPECT_LT(bestLag, 320u);
    }
}

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "calls/transcription/StreamVoiceDetector.h"

using namespace mnemix;
using namespace std::chrono_literals;

namespace {

struct FakeVoiceEngine : VadEngine {
    std::vector<int> runs;  // samples per run
    std::optional<std::vector<float>> answer = std::vector<float>{0.9f};
    std::optional<std::vector<Segment>> segments(const float*, int, int) override { return std::nullopt; }
    std::optional<std::vector<float>> probabilities(const float*, int count) override {
        runs.push_back(count);
        return answer;
    }
};

struct Fixture {
    FakeVoiceEngine* engine;
    std::chrono::steady_clock::time_point now{};
    std::unique_ptr<StreamVoiceDetector> detector;
    Fixture() {
        auto e = std::make_unique<FakeVoiceEngine>();
        engine = e.get();
        detector = std::make_unique<StreamVoiceDetector>(std::move(e), [this] { return now; });
    }
    bool feed(std::size_t frames) {
        PcmBuffer buffer(workingAudioFormat, frames ? frames : 1);
        buffer.setFrameLength(frames);
        return detector->processBuffer(buffer, true);
    }
};

}  // namespace

TEST(StreamVoiceDetector, DecidesOnAtMostOneSecondOfAudioAboutOnceASecond) {
    Fixture f;
    EXPECT_FALSE(f.feed(256));  // too little to run on
    EXPECT_TRUE(f.engine->runs.empty());

    Fixture steady;
    for (int i = 0; i < 9; ++i) {
        steady.feed(4096);
        steady.now += 256ms;  // a 4096-frame buffer lasts 0.256 s
    }
    // The first buffer at once, then every fourth on the 16000 samples
    // collected (the rest of the fourth buffer is dropped).
    EXPECT_EQ(steady.engine->runs, (std::vector<int>{4096, 16000, 16000}));
}

TEST(StreamVoiceDetector, VoiceIsAMeanAboveOneHalf) {
    struct Case {
        std::optional<std::vector<float>> answer;
        bool voice;
        bool samplesKept;
    } cases[] = {
        {std::vector<float>{0.5f, 0.5f}, false, false},
        {std::vector<float>{0.6f, 0.5f}, true, false},
        {std::nullopt, false, false},          // the run failed
        {std::vector<float>{}, false, true},   // no probabilities: the samples stay
    };
    for (const auto& c : cases) {
        Fixture f;
        f.engine->answer = c.answer;
        EXPECT_EQ(f.feed(1000), c.voice);
        f.now += 1s;
        f.engine->answer = std::vector<float>{0.9f};
        f.feed(1000);
        ASSERT_EQ(f.engine->runs.size(), 2u);
        EXPECT_EQ(f.engine->runs[1], c.samplesKept ? 2000 : 1000);
    }
}

TEST(StreamVoiceDetector, AnEmptyBufferGivesThePreviousDecisionAndResetRunsAtOnce) {
    Fixture f;
    EXPECT_TRUE(f.feed(4096));
    f.engine->answer = std::vector<float>{0.1f};
    EXPECT_TRUE(f.feed(0));
    EXPECT_TRUE(f.feed(4096));  // not due yet: the last decision holds
    EXPECT_EQ(f.engine->runs.size(), 1u);
    f.detector->reset();
    EXPECT_FALSE(f.feed(512));
    EXPECT_EQ(f.engine->runs, (std::vector<int>{4096, 512}));
}

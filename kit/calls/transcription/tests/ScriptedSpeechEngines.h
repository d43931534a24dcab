#pragma once

// Speech engines whose answers the test decides. The voice engine calls
// every non-zero sample speech, so a test writes audio as the absolute
// sample index plus one (exact in a float up to 2^24) where somebody
// speaks and 0 where nobody does, and can tell which samples reached the
// speech engine.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calls/transcription/SpeechEngines.h"

namespace scripted {

struct ScriptedSegment {
    std::optional<std::string> text;  // nullopt: the library has none
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
};

struct AsrCall {
    mnemix::AsrEngine::Params params;
    std::vector<float> samples;
};

struct AsrScript {
    std::vector<AsrCall> calls;
    int result = 0;
    // Answers by call; past the end the last one repeats.
    std::vector<std::vector<ScriptedSegment>> answers{{{"hello", 0, 50}}};
    std::vector<std::int32_t> tokens{11, 12, 13};
    std::vector<std::string> tokenized;
};

class ScriptedAsr : public mnemix::AsrEngine {
public:
    explicit ScriptedAsr(AsrScript& script) : script_(script) {}
    int full(const Params& params, const float* samples, int count) override {
        script_.calls.push_back({params, std::vector<float>(samples, samples + count)});
        const auto& answers = script_.answers;
        current_ = answers.empty() ? std::vector<ScriptedSegment>{}
                                   : answers[std::min(script_.calls.size(), answers.size()) - 1];
        return script_.result;
    }
    int segmentCount() override { return static_cast<int>(current_.size()); }
    const char* segmentText(int i) override {
        const auto& text = current_[static_cast<std::size_t>(i)].text;
        return text ? text->c_str() : nullptr;
    }
    std::int64_t segmentT0(int i) override { return current_[static_cast<std::size_t>(i)].t0; }
    std::int64_t segmentT1(int i) override { return current_[static_cast<std::size_t>(i)].t1; }
    int tokenize(const std::string& text, std::int32_t* tokens, int maxTokens) override {
        script_.tokenized.push_back(text);
        const int n = std::min(static_cast<int>(script_.tokens.size()), maxTokens);
        std::copy_n(script_.tokens.begin(), n, tokens);
        return n;
    }

private:
    AsrScript& script_;
    std::vector<ScriptedSegment> current_;
};

// Speech is every run of non-zero samples, timed in hundredths of a second.
class EnergyVad : public mnemix::VadEngine {
public:
    int* runs = nullptr;
    bool fail = false;
    std::optional<std::vector<Segment>> segments(const float* samples, int count, int minSilenceDurationMs) override {
        if (runs) ++*runs;
        lastMinSilence = minSilenceDurationMs;
        if (fail) return std::nullopt;
        std::vector<Segment> found;
        int i = 0;
        while (i < count) {
            while (i < count && samples[i] == 0.0f) ++i;
            if (i == count) break;
            const int start = i;
            while (i < count && samples[i] != 0.0f) ++i;
            found.push_back({static_cast<float>(start) / 160.0f, static_cast<float>(i) / 160.0f});
        }
        return found;
    }
    std::optional<std::vector<float>> probabilities(const float*, int) override { return std::vector<float>{}; }
    int lastMinSilence = 0;
};

}  // namespace scripted

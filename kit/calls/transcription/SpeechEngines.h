#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mnemix {

// The speech-to-text library as the recognizer uses it: one transcription
// at a time, whose segments are read until the next one starts. The
// whisper.cpp implementation loads the library at run time; tests script
// their own.
class AsrEngine {
public:
    struct Params {
        int nThreads = 1;
        bool stream = false;  // single segment without earlier context
        std::vector<std::int32_t> promptTokens;
        std::string language;  // whisper code
    };

    virtual ~AsrEngine() = default;
    // 0 on success, the library's error code otherwise.
    virtual int full(const Params& params, const float* samples, int count) = 0;
    virtual int segmentCount() = 0;
    // Null when the library has no text for the segment.
    virtual const char* segmentText(int index) = 0;
    // Times in hundredths of a second from the start of the samples.
    virtual std::int64_t segmentT0(int index) = 0;
    virtual std::int64_t segmentT1(int index) = 0;
    // Writes at most maxTokens ids; the count, or a negative number.
    virtual int tokenize(const std::string& text, std::int32_t* tokens, int maxTokens) = 0;
};

// The voice-activity model.
class VadEngine {
public:
    struct Segment {
        float start = 0;  // hundredths of a second
        float end = 0;
    };

    virtual ~VadEngine() = default;
    // Speech stretches of the samples; nullopt when the run failed.
    virtual std::optional<std::vector<Segment>> segments(const float* samples, int count,
                                                         int minSilenceDurationMs) = 0;
    // Speech probability per model window; nullopt when the run failed.
    virtual std::optional<std::vector<float>> probabilities(const float* samples, int count) = 0;
};

}  // namespace mnemix

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/transcription/SpeechRecognizerCore.h"
#include "ScriptedSpeechEngines.h"

using namespace mnemix;
using scripted::AsrScript;
using scripted::ScriptedSegment;

namespace {

struct Recorded : SpeechRecognizerDelegate {
    std::vector<std::vector<SpeechRecognizer::CompletedSegment>> passes;
    std::vector<double> warnings;
    void speechRecognizerDidProcessSegments(const std::vector<SpeechRecognizer::CompletedSegment>& s) override {
        passes.push_back(s);
    }
    void speechRecognizerSilenceWarning(double duration) override { warnings.push_back(duration); }
    std::optional<std::string> debugOutputDirectory() override { return std::nullopt; }
};

struct Speech {
    std::int64_t begin, end;  // absolute samples, end excluded
};

const Date T = Date::fromTimeIntervalSince1970(1'700'000'000);

// One recognizer fed with buffers of `frames` samples: speech samples carry
// their absolute index plus one, silence is 0.
struct RecognizerRun {
    AsrScript asr;
    std::shared_ptr<Recorded> delegate = std::make_shared<Recorded>();
    std::vector<std::string> lines;
    int vadRuns = 0;
    std::optional<std::string> speaker;
    std::unique_ptr<SpeechRecognizerCore> core;
    std::int64_t fed = 0;
    std::vector<std::int64_t> warningAt;  // samples fed when each warning came

    RecognizerRun(SpeechRecognizer::Mode mode, std::optional<double> threshold = std::nullopt) {
        auto vad = std::make_unique<scripted::EnergyVad>();
        vad->runs = &vadRuns;
        core = std::make_unique<SpeechRecognizerCore>(
            std::make_unique<scripted::ScriptedAsr>(asr), std::move(vad), mode, threshold, false, delegate,
            [this] { return speaker; }, [this](const std::string& line) { lines.push_back(line); });
    }

    void feed(std::int64_t samples, const std::vector<Speech>& speech, int frames = 4096) {
        for (std::int64_t done = 0; done < samples; done += frames) {
            PcmBuffer buffer(workingAudioFormat, static_cast<std::size_t>(frames));
            buffer.setFrameLength(static_cast<std::size_t>(frames));
            for (int i = 0; i < frames; ++i) {
                const std::int64_t index = fed + i;
                bool voiced = false;
                for (const auto& s : speech) voiced = voiced || (index >= s.begin && index < s.end);
                buffer.channel(0)[i] = voiced ? static_cast<float>(index + 1) : 0.0f;
            }
            fed += frames;
            const auto warnings = delegate->warnings.size();
            core->addAudio(buffer, T.addingTimeInterval(static_cast<double>(fed - 4096) / 16000.0));
            if (delegate->warnings.size() > warnings) warningAt.push_back(fed);
        }
    }

    int linesEqual(const std::string& text) const {
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }
};

// The absolute indices (value − 1) of the speech samples a call received.
std::vector<std::int64_t> speechIndices(const scripted::AsrCall& call) {
    std::vector<std::int64_t> indices;
    for (float v : call.samples)
        if (v != 0.0f) indices.push_back(static_cast<std::int64_t>(v) - 1);
    return indices;
}

double seconds(Date d) { return d.timeIntervalSince(T); }

}  // namespace

// The speech recognizer's road from audio to segments, with engines whose
// answers the test decides.
TEST(SpeechRecognizer, Scenarios) {
    struct Scenario {
        const char* name;
        SpeechRecognizer::Mode mode;
        std::function<void(RecognizerRun&)> act;
        std::function<void(RecognizerRun&)> check;
    };
    const Scenario scenarios[] = {
        {"speech that ends inside the window gives final segments dated from the anchor",
         SpeechRecognizer::Mode::standard(),
         [](RecognizerRun& r) {
             r.speaker = "Alice";
             r.asr.answers = {{{"hello", 10, 60}}};
             r.feed(6 * 4096, {{8000, 16000}});
         },
         [](RecognizerRun& r) {
             ASSERT_EQ(r.asr.calls.size(), 1u);
             // 200 ms of padding on both sides.
             const auto& call = r.asr.calls[0];
             EXPECT_EQ(call.samples.size(), 8000u + 2 * 3200u);
             EXPECT_EQ(speechIndices(call).front(), 8000);
             EXPECT_FALSE(call.params.stream);
             EXPECT_EQ(call.params.language, "en");
             ASSERT_EQ(r.delegate->passes.size(), 1u);
             ASSERT_EQ(r.delegate->passes[0].size(), 1u);
             const auto& s = r.delegate->passes[0][0];
             EXPECT_EQ(s.text, "hello");
             EXPECT_TRUE(s.isFinal);
             EXPECT_EQ(s.speaker, "Alice");
             // Anchor (4096, T): sample n is T + (n − 4096) / 16000.
             EXPECT_NEAR(seconds(s.start), (4800.0 + 1600 - 4096) / 16000, 1e-6);
             EXPECT_NEAR(seconds(s.end), (4800.0 + 9600 - 4096) / 16000, 1e-6);
             EXPECT_EQ(r.linesEqual("Speaker: Alice"), 1);
         }},
        {"speech still going at the window's end waits for the pass that sees it end",
         SpeechRecognizer::Mode::standard(),
         [](RecognizerRun& r) { r.feed(12 * 4096, {{20000, 40000}}); },
         [](RecognizerRun& r) {
             ASSERT_EQ(r.asr.calls.size(), 1u);
             const auto indices = speechIndices(r.asr.calls[0]);
             EXPECT_EQ(indices.front(), 20000);
             EXPECT_EQ(indices.back(), 39999);
             EXPECT_EQ(indices.size(), 20000u);
             EXPECT_EQ(r.linesEqual("Speaker: None"), 2);
         }},
        {"35 s without a pause: the first 30 s are forced through and no sample is lost",
         SpeechRecognizer::Mode::standard(),
         [](RecognizerRun& r) { r.feed(40 * 16000, {{0, 35 * 16000}}); },
         [](RecognizerRun& r) {
             EXPECT_EQ(r.linesEqual("FORCE 30s TRANSCRIPTION"), 1);
             ASSERT_GE(r.asr.calls.size(), 2u);
             EXPECT_EQ(r.asr.calls[0].samples.size(), 480000u);
             std::vector<std::int64_t> heard;
             for (const auto& call : r.asr.calls) {
                 const auto indices = speechIndices(call);
                 heard.insert(heard.end(), indices.begin(), indices.end());
             }
             // Every speech sample reaches the speech engine once, in order.
             ASSERT_EQ(heard.size(), static_cast<std::size_t>(35 * 16000));
             for (std::size_t i = 0; i < heard.size(); ++i)
                 ASSERT_EQ(heard[i], static_cast<std::int64_t>(i)) << "sample " << i;
             for (const auto& pass : r.delegate->passes)
                 for (const auto& s : pass) EXPECT_TRUE(s.isFinal);
         }},
        {"stream mode: provisional segments while speech lasts, then final ones that prompt the next pass",
         SpeechRecognizer::Mode::stream(300),
         [](RecognizerRun& r) {
             r.asr.answers = {{{"hel", 0, 0}}, {{"hello", 0, 0}}};
             r.feed(4800 * 6, {{4800, 4800 * 3 + 100}}, 4800);
             r.feed(4800 * 3, {{r.fed + 4800, r.fed + 2 * 4800}}, 4800);
         },
         [](RecognizerRun& r) {
             ASSERT_GE(r.delegate->passes.size(), 3u);
             EXPECT_FALSE(r.delegate->passes[0][0].isFinal);
             // The stretch keeps being transcribed as it grows.
             const auto final = std::find_if(r.delegate->passes.begin(), r.delegate->passes.end(),
                                             [](const auto& p) { return p[0].isFinal; });
             ASSERT_NE(final, r.delegate->passes.end());
             const auto finalCall = static_cast<std::size_t>(final - r.delegate->passes.begin());
             for (std::size_t i = 0; i <= finalCall; ++i) EXPECT_TRUE(r.asr.calls[i].params.promptTokens.empty()) << i;
             EXPECT_TRUE(r.asr.calls[finalCall].params.stream);
             // A stream segment runs to the end of the audio handed over.
             const auto& s = (*final)[0];
             EXPECT_NEAR(s.end.timeIntervalSince(s.start),
                         static_cast<double>(r.asr.calls[finalCall].samples.size()) / 16000, 1e-6);
             ASSERT_FALSE(r.asr.tokenized.empty());
             EXPECT_EQ(r.asr.tokenized.front(), "hello");
             ASSERT_GT(r.asr.calls.size(), finalCall + 1);
             EXPECT_EQ(r.asr.calls.back().params.promptTokens, (std::vector<std::int32_t>{11, 12, 13}));
         }},
        {"a note in brackets is dropped alone; the speech around it stays",
         SpeechRecognizer::Mode::standard(),
         [](RecognizerRun& r) {
             r.asr.answers = {{{"[Music]", 0, 100}}, {{"one", 0, 50}, {"(laughs)", 50, 80}, {"  ", 80, 90}, {"two", 90, 120}}};
             r.feed(6 * 4096, {{4000, 8000}});
             r.feed(6 * 4096, {{r.fed + 4000, r.fed + 8000}});
         },
         [](RecognizerRun& r) {
             ASSERT_EQ(r.asr.calls.size(), 2u);
             ASSERT_EQ(r.delegate->passes.size(), 1u);
             std::vector<std::string> texts;
             for (const auto& s : r.delegate->passes[0]) texts.push_back(s.text);
             EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
         }},
        {"a failed transcription or one without segments delivers nothing and says why",
         SpeechRecognizer::Mode::standard(),
         [](RecognizerRun& r) {
             r.asr.result = 7;
             r.feed(6 * 4096, {{4000, 8000}});
             r.asr.result = 0;
             r.asr.answers = {{}};
             r.feed(6 * 4096, {{r.fed + 4000, r.fed + 8000}});
             r.asr.answers = {{{std::nullopt, 0, 10}, {"lost", 10, 20}}};
             r.feed(6 * 4096, {{r.fed + 4000, r.fed + 8000}});
         },
         [](RecognizerRun& r) {
             EXPECT_EQ(r.asr.calls.size(), 3u);
             EXPECT_TRUE(r.delegate->passes.empty());
             EXPECT_EQ(r.linesEqual("Result nonzero: 7"), 1);
             EXPECT_EQ(r.linesEqual("No segments detected"), 1);
         }},
        {"a pass runs every 24000 samples; a stream of 300 ms every 4800",
         SpeechRecognizer::Mode::stream(300),
         [](RecognizerRun& r) { r.feed(4800 * 10, {}, 1600); },
         [](RecognizerRun& r) { EXPECT_EQ(r.vadRuns, 10); }},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        RecognizerRun run(scenario.mode);
        scenario.act(run);
        scenario.check(run);
    }
    RecognizerRun standard(SpeechRecognizer::Mode::standard());
    standard.feed(24000 * 10, {}, 1600);
    EXPECT_EQ(standard.vadRuns, 10);
}

TEST(SpeechRecognizer, SilenceWarningRepeatsAtEveryPassOnceTheThresholdIsReached) {
    RecognizerRun run(SpeechRecognizer::Mode::standard(), 60.0);
    run.feed(70 * 16000, {}, 4000);
    ASSERT_GE(run.delegate->warnings.size(), 3u);
    // The silence counter adds each pass's window: 24000 new samples plus
    // the 1600 kept in front of them.
    const double perPass = 25600.0 / 16000;
    EXPECT_GE(run.delegate->warnings.front(), 60.0);
    EXPECT_LT(run.delegate->warnings.front() - perPass, 60.0);
    for (std::size_t i = 1; i < run.delegate->warnings.size(); ++i) {
        EXPECT_NEAR(run.delegate->warnings[i] - run.delegate->warnings[i - 1], perPass, 1e-9);
        EXPECT_EQ(run.warningAt[i] - run.warningAt[i - 1], 24000);
    }
    // Speech resets the counter; clearing the threshold stops the warnings.
    run.core->setSilenceWarningDuration(std::nullopt);
    const auto before = run.delegate->warnings.size();
    run.feed(10 * 16000, {}, 4000);
    EXPECT_EQ(run.delegate->warnings.size(), before);
}

// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numeric>

#include "AudioClips.h"
#include "CIRequirement.h"
#include "EventLoop.h"
#include "WhisperTestModels.h"
#include "calls/transcription/SpeechRecognizerCore.h"
#include "calls/transcription/StreamVoiceDetector.h"
#include "calls/transcription/WhisperLibrary.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

struct Collected : SpeechRecognizerDelegate {
    std::mutex mutex;
    std::vector<SpeechRecognizer::CompletedSegment> segments;
    void speechRecognizerDidProcessSegments(
        const std::vector<SpeechRecognizer::CompletedSegment>& s) override {
        std::lock_guard lock(mutex);
        segments.insert(segments.end(), s.begin(), s.end());
    }
    int warnings = 0;
    void speechRecognizerSilenceWarning(double) override {
        std::lock_guard lock(mutex);
        ++warnings;
    }
    int warningCount() {
        std::lock_guard lock(mutex);
        return warnings;
    }
    std::optional<std::string> debugOutputDirectory() override { return std::nullopt; }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return segments.size();
    }
};

// whisper.cpp through the real loading code, with models made here: the
// speech model hears "hello" in anything, the voice models hear speech
// everywhere or nowhere.
class WhisperTranscription : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // An unusable configured path is a clear error, not a crash.
        setenv("PILVAR_WHISPER_LIB", "/nonexistent/libwhisper.so", 1);
        missingError = new std::string;
        if (whisper::loadLibrary(missingError)) missingError->clear();
        unsetenv("PILVAR_WHISPER_LIB");
        loaded = whisper::loadLibrary(&error);
        loadError = new std::string(error);
    }
    void SetUp() override {
        if (!loaded)
            PILVAR_SKIP_UNLESS_CI("whisper.cpp is not built (" << *loadError
                                                               << "); run scripts/install-deps.sh");
        ASSERT_TRUE(dir.isValid());
        speechModel = fs::path(dir.path().toStdString()) / "ggml-test.bin";
        ASSERT_TRUE(testsupport::makeSpeechModel(speechModel));
        ASSERT_TRUE(testsupport::makeVoiceModel(root() / "voice-yes.bin", 0.9f));
        ASSERT_TRUE(testsupport::makeVoiceModel(root() / "voice-no.bin", 0.1f));
        clip = testsupport::spokenClip("hello this is a test", root() / "hello.wav");
        if (clip.empty()) PILVAR_SKIP_UNLESS_CI("espeak-ng is missing");
    }
    fs::path root() const { return dir.path().toStdString(); }

    static inline bool loaded = false;
    static inline std::string* loadError = nullptr;
    static inline std::string* missingError = nullptr;
    QTemporaryDir dir;
    fs::path speechModel;
    std::vector<float> clip;
};

}  // namespace

TEST_F(WhisperTranscription, LoadsTheLibraryAndModelsOrSaysWhatIsMissing) {
    EXPECT_NE(missingError->find("/nonexistent/libwhisper.so"), std::string::npos) << *missingError;
    EXPECT_NE(missingError->find("install-deps"), std::string::npos) << *missingError;

    std::string error;
    EXPECT_EQ(whisper::makeAsrEngine((root() / "absent.bin").string(), &error), nullptr);
    EXPECT_NE(error.find("absent.bin"), std::string::npos) << error;
    EXPECT_EQ(whisper::makeVadEngine("", true, &error), nullptr);
    EXPECT_NE(error.find("ggml-silero-v5.1.2.bin"), std::string::npos) << error;
}

TEST_F(WhisperTranscription, EnginesRunOnTheLibrary) {
    std::string error;
    auto asr = whisper::makeAsrEngine(speechModel.string(), &error);
    ASSERT_TRUE(asr) << error;
    AsrEngine::Params params;
    params.language = "en";
    ASSERT_EQ(asr->full(params, clip.data(), static_cast<int>(clip.size())), 0);
    ASSERT_EQ(asr->segmentCount(), 1);
    EXPECT_STREQ(asr->segmentText(0), " hello");
    std::int32_t tokens[8];
    EXPECT_EQ(asr->tokenize("hello", tokens, 8), 1);
    EXPECT_EQ(tokens[0], 27);

    for (const auto& [file, speech] : {std::pair{"voice-yes.bin", true}, std::pair{"voice-no.bin", false}}) {
        SCOPED_TRACE(file);
        auto vad = whisper::makeVadEngine((root() / file).string(), false, &error);
        ASSERT_TRUE(vad) << error;
        const auto segments = vad->segments(clip.data(), static_cast<int>(clip.size()), 30);
        ASSERT_TRUE(segments);
        EXPECT_EQ(!segments->empty(), speech);
        const auto probabilities = vad->probabilities(clip.data(), 16000);
        ASSERT_TRUE(probabilities && !probabilities->empty());
        const double mean = std::accumulate(probabilities->begin(), probabilities->end(), 0.0) /
                            static_cast<double>(probabilities->size());
        EXPECT_NEAR(mean, speech ? 0.9 : 0.1, 0.01);
    }
}

// The recorder's road: the installed factories load whisper.cpp, the voice
// model among the resources and the chosen model, and the recognizer's own
// queue runs the real voice passes (here hearing nobody, so the silence
// warning comes).
TEST_F(WhisperTranscription, InstalledFactoriesRunOnTheRecognizersQueue) {
    whisper::installTranscription();
    setenv("PILVAR_RESOURCES", root().c_str(), 1);
    EXPECT_EQ(AudioStreamVAD::create(), nullptr) << "no voice model among the resources yet";
    EXPECT_THROW(SpeechRecognizer::create(speechModel.string(), SpeechRecognizer::Mode::standard(),
                                          std::nullopt, false, {}),
                 SpeechRecognizer::TranscriberError);
    fs::copy_file(root() / "voice-no.bin", root() / "ggml-silero-v5.1.2.bin");
    EXPECT_THROW(SpeechRecognizer::create((root() / "absent.bin").string(),
                                          SpeechRecognizer::Mode::standard(), std::nullopt, false, {}),
                 SpeechRecognizer::TranscriberError);

    auto detector = AudioStreamVAD::create();
    ASSERT_TRUE(detector);
    PcmBuffer buffer(workingAudioFormat, 4096);
    std::copy_n(clip.begin(), std::min<std::size_t>(4096, clip.size()), buffer.channel(0));
    buffer.setFrameLength(4096);
    EXPECT_FALSE(detector->processBuffer(buffer, true));

    auto delegate = std::make_shared<Collected>();
    auto recognizer = SpeechRecognizer::create(speechModel.string(), SpeechRecognizer::Mode::standard(), 1.0,
                                               false, delegate);
    for (std::size_t fed = 0; fed < 2 * 24576; fed += 4096) {
        auto chunk = std::make_shared<PcmBuffer>(workingAudioFormat, 4096);
        for (int i = 0; i < 4096; ++i) chunk->channel(0)[i] = clip[(fed + i) % clip.size()];
        chunk->setFrameLength(4096);
        recognizer->addAudio(chunk, Date::now());
    }
    // Each voice pass is a real whisper.cpp run: on a loaded machine, beside
    // the other sanitized tests, the silence can take a minute to be heard.
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return delegate->warningCount() > 0; }, std::chrono::minutes(3)));
    EXPECT_EQ(delegate->count(), 0u);
    unsetenv("PILVAR_RESOURCES");
    SpeechRecognizer::setFactory(nullptr);
    AudioStreamVAD::setFactory(nullptr);
}

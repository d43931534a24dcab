#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "AudioClips.h"
#include "LogCapture.h"
#include "calls/transcription/AudioWriter.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

// A fragmented file has no edit list, so the encoder's 1024 priming
// samples decode too.
constexpr double primingSeconds = 1024.0 / 16000;

std::shared_ptr<PcmBuffer> sineBuffer(std::size_t start, std::size_t frames,
                                      AudioFormat format = workingAudioFormat) {
    auto buffer = std::make_shared<PcmBuffer>(format, frames);
    for (int c = 0; c < format.channelCount; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            buffer->channel(c)[i] =
                0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 *
                                                   static_cast<double>(start + i) / format.sampleRate));
    buffer->setFrameLength(frames);
    return buffer;
}

}  // namespace

TEST(AudioWriter, ThreeSecondsOfBuffersDecodeAsSixteenKilohertzMonoAAC) {
    QTemporaryDir tmp;
    const fs::path file = tmp.path().toStdString() + "/audio.m4a";
    {
        AudioWriter writer(file);
        for (std::size_t at = 0; at < 48000; at += 4096)
            writer.write(sineBuffer(at, std::min<std::size_t>(4096, 48000 - at)));
    }
    const auto decoded = testsupport::decodeAudio(file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.codec, "aac");
    EXPECT_EQ(decoded.sampleRate, 16000);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_NEAR(decoded.seconds(), 3.0 + primingSeconds, 0.07);
    // The tone survives the encoder.
    EXPECT_GT(testsupport::toneEnergy(decoded.samples16k, 440),
              100 * testsupport::toneEnergy(decoded.samples16k, 1000));
}

TEST(AudioWriter, TheFileTakesTheFirstBuffersFormatAndReplacesAnOldFile) {
    QTemporaryDir tmp;
    const fs::path file = tmp.path().toStdString() + "/audio.m4a";
    {
        AudioWriter writer(file);
        for (std::size_t at = 0; at < 48000 * 2; at += 4800) writer.write(sineBuffer(at, 4800, {48000, 2}));
    }
    {
        AudioWriter later(file);
        later.write(sineBuffer(0, 16000));
    }
    const auto decoded = testsupport::decodeAudio(file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.sampleRate, 16000);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_NEAR(decoded.seconds(), 1.0 + primingSeconds, 0.07);
}

TEST(AudioWriter, NoWriteNoFileAndAMissingFolderIsLoggedOnEveryWrite) {
    QTemporaryDir tmp;
    const fs::path unused = tmp.path().toStdString() + "/unused.m4a";
    { AudioWriter writer(unused); }
    EXPECT_FALSE(fs::exists(unused));

    testsupport::LogCapture log;
    const fs::path missing = tmp.path().toStdString() + "/no/such/folder/audio.m4a";
    {
        AudioWriter writer(missing);
        for (int i = 0; i < 3; ++i) writer.write(sineBuffer(0, 1024));
    }
    int errors = 0;
    for (const auto& record : log.records())
        if (record.category == "CallMonitor.CallMonitor" &&
            record.message.rfind("AudioWriter.write() ERROR: ", 0) == 0)
            ++errors;
    EXPECT_EQ(errors, 3);
    EXPECT_FALSE(fs::exists(missing));
}

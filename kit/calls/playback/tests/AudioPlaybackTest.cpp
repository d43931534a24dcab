// test-labels: audio
// A call's audio as the calls window plays it: the recorder's own AAC files
// decoded from any place, faster at the same pitch, and heard on the rig's
// sound server.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <fstream>

#include "AudioClips.h"
#include "EventLoop.h"
#include "SpeakerMonitor.h"
#include "calls/playback/AudioFileDecoder.h"
#include "calls/playback/AudioPlayer.h"
#include "calls/playback/TimeStretch.h"
#include "calls/transcription/AudioWriter.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

// Writes samples at 16 kHz mono as the recorder does, in blocks of 4096.
fs::path recordedFile(const fs::path& path, const std::vector<float>& samples) {
    {
        AudioWriter writer(path);
        for (std::size_t at = 0; at < samples.size(); at += 4096) {
            const std::size_t frames = std::min<std::size_t>(4096, samples.size() - at);
            auto buffer = std::make_shared<PcmBuffer>(workingAudioFormat, frames);
            buffer->setFrameLength(frames);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), frames, buffer->channel(0));
            writer.write(buffer);
        }
    }
    return path;
}

// A rising tone, so every place of the file sounds different.
std::vector<float> chirp(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        samples[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * (300 * t + 40 * t * t)));
    }
    return samples;
}

std::vector<float> readAll(AudioFileDecoder& decoder, std::size_t limit = 1 << 24) {
    std::vector<float> out;
    std::vector<float> block(1000);
    for (;;) {
        const std::size_t got = decoder.read(block.data(), block.size());
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < block.size() || out.size() >= limit) return out;
    }
}

TEST(AudioFileDecoder, ReadsTheRecordersFilesFromAnyPlaceExactly) {
    QTemporaryDir dir;
    const auto file = recordedFile(fs::path(dir.path().toStdString()) / "audio.m4a", chirp(3.0));
    AudioFileDecoder decoder(file);
    // The encoder's lead-in and its last padded frame count too.
    EXPECT_GE(decoder.duration(), 3.0);
    EXPECT_LE(decoder.duration(), 3.15);
    const auto straight = readAll(decoder);
    EXPECT_NEAR(static_cast<double>(straight.size()) / 16000, decoder.duration(), 0.07);
    for (double place : {1.5, 0.05, 2.9, 0.0}) {
        decoder.seek(place);
        std::vector<float> after(800);
        ASSERT_EQ(decoder.read(after.data(), after.size()), after.size()) << place;
        const auto offset = static_cast<std::size_t>(std::llround(place * 16000));
        double worst = 0;
        for (std::size_t i = 0; i < after.size() && offset + i < straight.size(); ++i)
            worst = std::max(worst, double(std::abs(after[i] - straight[offset + i])));
        // A sample off would differ by a tenth.
        EXPECT_LT(worst, 5e-3) << place;
    }
    // Past the end: nothing more.
    decoder.seek(100);
    float one = 0;
    EXPECT_EQ(decoder.read(&one, 1), 0u);
    EXPECT_THROW(AudioFileDecoder(fs::path(dir.path().toStdString()) / "none.m4a"), std::runtime_error);
}

TEST(TimeStretch, KeepsThePitchAndScalesTheLength) {
    const auto tone = testsupport::sine(440, 3.0, 16000, 0.5f);
    struct Case {
        double rate;
        double seconds;
    };
    for (const Case c : {Case{1.0, 3.0}, Case{1.5, 2.0}}) {
        TimeStretch stretch(16000);
        std::size_t at = 0;
        const TimeStretch::Reader read = [&](float* out, std::size_t frames) {
            const std::size_t take = std::min(frames, tone.size() - at);
            std::copy_n(tone.begin() + static_cast<std::ptrdiff_t>(at), take, out);
            at += take;
            return take;
        };
        std::vector<float> out;
        std::vector<float> block(333);
        for (;;) {
            const std::size_t got = stretch.process(block.data(), block.size(), c.rate, read);
            out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
            if (got < block.size()) break;
        }
        EXPECT_NEAR(static_cast<double>(out.size()) / 16000, c.seconds, 0.05) << c.rate;
        const std::vector<float> middle(out.begin() + 4000, out.end() - 4000);
        EXPECT_GT(testsupport::toneEnergy(middle, 440),
                  50 * testsupport::toneEnergy(middle, 440 * c.rate + 220))
            << c.rate;
        if (c.rate == 1.0) {
            // After the first half window the input comes out as it went in.
            double worst = 0;
            for (std::size_t i = 240; i < tone.size() - 240; ++i)
                worst = std::max(worst, double(std::abs(out[i] - tone[i])));
            EXPECT_LT(worst, 1e-5);
        }
    }
}

TEST(AudioFilePlayer, PlaysAFileToItsEndOnTheSoundServer) {
    QTemporaryDir dir;
    const auto file = recordedFile(fs::path(dir.path().toStdString()) / "audio.m4a",
                                   testsupport::sine(880, 2.0, 16000, 0.5f));
    auto player = makeAudioFilePlayer();
    std::vector<float> rates;
    std::optional<double> duration;
    AudioPlayer::Observer observer;
    observer.rateChanged = [&](float rate) { rates.push_back(rate); };
    observer.durationChanged = [&](double seconds) { duration = seconds; };
    player->setObserver(observer);
    player->replaceCurrentItem(file);
    EXPECT_EQ(player->itemStatus(), AudioPlayer::ItemStatus::unknown);
    ASSERT_TRUE(testsupport::spinUntil([&] { return duration.has_value(); }));
    EXPECT_GE(*duration, 2.0);
    EXPECT_LE(*duration, 2.15);
    EXPECT_EQ(player->itemStatus(), AudioPlayer::ItemStatus::readyToPlay);
    // A jump while paused is where playing starts.
    player->seek(0.5);
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.5);

    testsupport::SpeakerMonitor speakers;
    player->play();
    EXPECT_EQ(player->rate(), 1.0f);
    double last = 0.5;
    bool forward = true;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const double now = player->currentTime();
        // The server's estimate of what is queued wavers by a few ms.
        forward = forward && now >= last - 0.02;
        last = now;
        return now > 1.2;
    }));
    EXPECT_TRUE(forward);
    // The end stops it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return player->rate() == 0; }));
    EXPECT_EQ(rates, (std::vector<float>{1.0f, 0.0f}));
    EXPECT_NEAR(player->currentTime(), *duration, 0.07);
    const auto heard = speakers.heard();
    EXPECT_GT(testsupport::toneEnergy(heard, 880), 100 * testsupport::toneEnergy(heard, 1234));

    // Played again from its end, it starts over.
    player->play();
    EXPECT_LT(player->currentTime(), 0.3);
    player->pause();
    const double paused = player->currentTime();
    testsupport::spin(300);
    EXPECT_NEAR(player->currentTime(), paused, 0.02);

    // A file that holds no audio fails.
    const auto broken = fs::path(dir.path().toStdString()) / "broken.m4a";
    std::ofstream(broken) << "not audio";
    std::optional<AudioPlayer::ItemStatus> status;
    observer.statusChanged = [&](AudioPlayer::ItemStatus s) { status = s; };
    player->setObserver(observer);
    player->replaceCurrentItem(broken);
    ASSERT_TRUE(testsupport::spinUntil([&] { return status.has_value(); }));
    EXPECT_EQ(*status, AudioPlayer::ItemStatus::failed);
}

}  // namespace

// test-labels: audio
// The app's sounds: their samples, played through the rig's sound server,
// and a desktop without a sound service, where playing one is skipped
// quietly.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "HangGuard.h"
#include "platform/sound/SystemSound.h"

namespace {

struct Outcome {
    std::mutex mutex;
    std::condition_variable signal;
    std::optional<bool> played;

    std::function<void(bool)> receiver() {
        return [this](bool value) {
            {
                std::lock_guard lock(mutex);
                played = value;
            }
            signal.notify_all();
        };
    }
    std::optional<bool> wait() {
        std::unique_lock lock(mutex);
        signal.wait_for(lock, testsupport::hangGuard, [this] { return played.has_value(); });
        return played;
    }
};

}  // namespace

TEST(SystemSound, EachSoundIsAShortFadedToneAndUnknownNamesHaveNone) {
    for (const char* name : {"pause", "pause2", "like", "Tink"}) {
        const auto samples = platform::soundSamples(name);
        ASSERT_FALSE(samples.empty()) << name;
        const double seconds = static_cast<double>(samples.size()) / platform::soundSampleRate;
        EXPECT_GT(seconds, 0.05) << name;
        EXPECT_LT(seconds, 0.5) << name;
        // Faded in and out: no click at either end.
        EXPECT_LT(std::abs(samples.front()), 200) << name;
        EXPECT_LT(std::abs(samples.back()), 2000) << name;
        const auto loudest = *std::max_element(samples.begin(), samples.end());
        EXPECT_GT(loudest, 4000) << name;
    }
    EXPECT_NE(platform::soundSamples("pause"), platform::soundSamples("pause2"));
    EXPECT_TRUE(platform::soundSamples("Sosumi").empty());
}

TEST(SystemSound, WithoutASoundServiceNothingIsPlayedAndNothingWaits) {
    const QByteArray before = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pilvar-test/native");
    Outcome pause;
    platform::playSystemSound("pause", pause.receiver());
    EXPECT_EQ(pause.wait(), std::optional<bool>(false));
    Outcome unknown;
    platform::playSystemSound("Sosumi", unknown.receiver());
    EXPECT_EQ(unknown.played, std::optional<bool>(false)) << "told at once";
    if (before.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", before);
}

// The rig's server plays to its silent "speakers"; what reaches them is
// heard on their monitor.
TEST(SystemSound, WithASoundServiceTheSoundReachesTheSpeakers) {
    QProcess listener;
    listener.start("parec", {"--device=speakers.monitor", "--raw", "--format=s16le", "--rate=44100",
                             "--channels=1", "--latency-msec=20"});
    ASSERT_TRUE(listener.waitForStarted(testsupport::hangGuardMs));
    // Wait until the monitor stream delivers (silence), so the sound cannot
    // come before the listener hears anything.
    if (listener.bytesAvailable() == 0) listener.waitForReadyRead(testsupport::hangGuardMs);
    ASSERT_GT(listener.bytesAvailable(), 0) << "the speakers' monitor delivers nothing";
    listener.readAllStandardOutput();

    Outcome pause;
    platform::playSystemSound("pause", pause.receiver());
    EXPECT_EQ(pause.wait(), std::optional<bool>(true));
    QByteArray heard;
    int loudest = 0;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard;
    while (loudest < 2000 && std::chrono::steady_clock::now() < deadline) {
        listener.waitForReadyRead(100);
        heard += listener.readAllStandardOutput();
        qsizetype at = 0;
        for (; at + 1 < heard.size(); at += 2) {
            std::int16_t sample;
            std::memcpy(&sample, heard.constData() + at, sizeof sample);
            loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
        }
        // A read may end inside a sample: keep its first byte for the next.
        heard.remove(0, at);
    }
    listener.kill();
    listener.waitForFinished();
    EXPECT_GT(loudest, 2000) << "the sound never reached the speakers";
}

// test-labels: audio
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <mutex>

#include "CallAudioRig.h"
#include "EventLoop.h"
#include "LogCapture.h"
#include "calls/monitor/ProcessRecorder.h"

using namespace mnemix;

namespace {

class Collector : public ProcessRecorderDelegate {
public:
    void processRecorderDidCaptureBuffer(std::shared_ptr<const PcmBuffer> buffer) override {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(buffer->format(), workingAudioFormat);
        samples_.insert(samples_.end(), buffer->channel(0), buffer->channel(0) + buffer->frameLength());
    }
    void processRecorderDidStopWithError() override { ++stops; }
    std::vector<float> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::atomic<int> stops{0};

private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
};

class ProcessRecorderTest : public ::testing::Test {
protected:
    // Captures until `seconds` of sound (not silence) arrived.
    std::vector<float> capture(std::optional<std::int32_t> pid, double seconds = 1.5) {
        auto collector = std::make_shared<Collector>();
        ProcessRecorder recorder(pid, collector);
        recorder.startRecording();
        EXPECT_TRUE(recorder.isRunning);
        const auto audible = [&] {
            const auto s = collector->samples();
            return std::count_if(s.begin(), s.end(), [](float v) { return std::abs(v) > 0.01f; }) >
                   seconds * 8000;
        };
        EXPECT_TRUE(testsupport::spinUntil(audible, testsupport::hangGuard));
        recorder.stopRecording();
        EXPECT_FALSE(recorder.isRunning);
        return collector->samples();
    }

    QTemporaryDir tmp;
    std::filesystem::path folder{tmp.path().toStdString()};
};

}  // namespace

TEST_F(ProcessRecorderTest, OneProcessIsCapturedAloneAndAllAppsHearsEveryone) {
    calltest::Player low(calltest::toneFile(folder, 440));
    calltest::Player high(calltest::toneFile(folder, 880));

    const auto onlyLow = capture(low.pid());
    EXPECT_GT(testsupport::toneEnergy(onlyLow, 440), 100 * testsupport::toneEnergy(onlyLow, 880));

    const auto both = capture(std::nullopt);
    const double e440 = testsupport::toneEnergy(both, 440), e880 = testsupport::toneEnergy(both, 880);
    EXPECT_GT(e440, 0.1 * e880);
    EXPECT_GT(e880, 0.1 * e440);
    EXPECT_GT(e440, 100 * testsupport::toneEnergy(both, 1234));
}

TEST_F(ProcessRecorderTest, AStreamTheProcessOpensLaterIsCapturedToo) {
    // The shell becomes the player a second after the capture began.
    calltest::Player late(calltest::toneFile(folder, 660), {}, 1.0);
    const auto samples = capture(late.pid());
    EXPECT_GT(testsupport::toneEnergy(samples, 660), 100 * testsupport::toneEnergy(samples, 440));
}

TEST_F(ProcessRecorderTest, StartErrors) {
    testsupport::LogCapture log;
    QProcess gone;
    gone.start("true");
    ASSERT_TRUE(gone.waitForFinished(testsupport::hangGuardMs));
    auto collector = std::make_shared<Collector>();
    ProcessRecorder exited(static_cast<std::int32_t>(gone.processId()), collector);
    try {
        exited.startRecording();
        FAIL() << "no error";
    } catch (const ProcessRecorderError& error) {
        EXPECT_EQ(error.code(), ProcessRecorderError::Code::recordingError);
    }
    EXPECT_FALSE(exited.isRunning);
    EXPECT_TRUE(log.contains("Error starting app audio capture: "));

    ProcessRecorder all(std::nullopt, collector);
    all.startRecording();
    try {
        all.startRecording();
        FAIL() << "no error";
    } catch (const ProcessRecorderError& error) {
        EXPECT_EQ(error.code(), ProcessRecorderError::Code::alreadyRunning);
    }
    EXPECT_TRUE(all.isRunning);
    all.stopRecording();

    // No sound server to ask: no permission.
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    ProcessRecorder noServer(std::nullopt, collector);
    try {
        noServer.startRecording();
        FAIL() << "no error";
    } catch (const ProcessRecorderError& error) {
        EXPECT_EQ(error.code(), ProcessRecorderError::Code::noPermission);
    }
    qputenv("PULSE_SERVER", server);
    EXPECT_TRUE(log.contains("ProcessRecorder error getting desktop content: "));

    log.clear();
    ProcessRecorder never(std::nullopt, collector);
    never.stopRecording();
    EXPECT_EQ(log.messages(), std::vector<std::string>{"ProcessRecorder.stopRecording() START"});
}

// test-labels: audio
//
// The app's call requests as the recorder's request handler carries them
// out: the call monitor records with a real call recorder on the rig's
// sound server.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "CallAudioRig.h"
#include "EventLoop.h"
#include "calls/core/CallDatabase.h"
#include "calls/monitor/CallMonitor.h"
#include "platform/RunningApplication.h"
#include "recorder/CommunicationHandler.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

class CallRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = calltest::openExtrasDb(folder);
        monitor = std::make_shared<CallMonitor>(db, fs::path(folder) / "CallMonitor");
        CommunicationHandlerServices services;
        services.callDb = [this] { return db; };
        services.callMonitor = [this]() -> std::shared_ptr<RecorderCallMonitor> { return monitor; };
        handler = std::make_shared<CommunicationHandler>(std::move(services));
    }

    std::vector<Call> calls() {
        return db->read([](sql::Database& d) { return Call::fetchAll(d, "SELECT * FROM Call ORDER BY id"); });
    }
    bool recording() { return monitor->callRecorder() && monitor->callRecorder()->isLive(); }
    fs::path audioOf(std::int64_t id) { return CallRecordings(fs::path(folder)).folder(id) / "audio.m4a"; }
    bool audioReaches(std::int64_t id, double seconds) {
        return testsupport::spinUntil(
            [&] { return testsupport::decodeAudio(audioOf(id)).seconds() >= seconds; },
            testsupport::hangGuard);
    }

    QTemporaryDir tmp;
    std::string folder = tmp.path().toStdString();
    std::shared_ptr<sql::DatabasePool> db;
    std::shared_ptr<CallMonitor> monitor;
    std::shared_ptr<CommunicationHandler> handler;
};

}  // namespace

TEST_F(CallRequestsTest, AManualAudioCaptureRecordsTheMicrophoneAndAllApps) {
    const auto speech = fs::path(folder) / "speech.wav";
    ASSERT_FALSE(testsupport::spokenClip("Testing the manual audio capture.", speech).empty());
    calltest::Player app(calltest::toneFile(folder, 880));

    std::vector<bool> replies;
    handler->startAudioCapture([&](bool ok) { replies.push_back(ok); });
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return replies.size() == 1 && recording(); }, testsupport::hangGuard));
    EXPECT_TRUE(replies[0]);
    calltest::Player mic(speech, calltest::micSink());
    // A second capture while one runs is refused.
    handler->startAudioCapture([&](bool ok) { replies.push_back(ok); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return replies.size() == 2; }));
    EXPECT_FALSE(replies[1]);

    ASSERT_EQ(calls().size(), 1u);
    const Call call = calls()[0];
    EXPECT_EQ(call.appName, "Audio");
    EXPECT_TRUE(call.unfinished());
    ASSERT_TRUE(audioReaches(call.id, 3.0));
    // A loaded machine can start the speech late: the capture goes on until
    // all of it has played, and a second past that for what is buffered.
    ASSERT_TRUE(testsupport::spinUntil([&] { return mic.ended(); }, testsupport::hangGuard));
    ASSERT_TRUE(audioReaches(call.id, testsupport::decodeAudio(audioOf(call.id)).seconds() + 1.0));

    handler->stopAudioCapture([&](bool ok) { replies.push_back(ok); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return replies.size() == 3 && !monitor->callRecorder(); },
                                       testsupport::hangGuard));
    EXPECT_TRUE(replies[2]);
    EXPECT_FALSE(calls()[0].unfinished());
    const auto decoded = testsupport::decodeAudio(audioOf(call.id));
    EXPECT_EQ(decoded.sampleRate, 16000);
    EXPECT_GT(testsupport::toneEnergy(decoded.samples16k, 880),
              100 * testsupport::toneEnergy(decoded.samples16k, 1234));
    EXPECT_GT(calltest::energyBesideTone(decoded.samples16k, 880), 1e-4);
}

TEST_F(CallRequestsTest, RecordingAChosenApplicationHearsOnlyThatApplication) {
    calltest::Player chosen(calltest::toneFile(folder, 440));
    calltest::Player other(calltest::toneFile(folder, 880));

    std::vector<std::optional<std::string>> replies;
    handler->startCallRecordingWithPid(-7,
                                       [&](std::optional<std::string> error) { replies.push_back(error); });
    handler->startCallRecordingWithPid(chosen.pid(),
                                       [&](std::optional<std::string> error) { replies.push_back(error); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return replies.size() == 2; }, testsupport::hangGuard));
    EXPECT_EQ(replies[0], std::optional<std::string>("No running app with pid -7"));
    EXPECT_EQ(replies[1], std::nullopt);
    ASSERT_TRUE(recording());
    ASSERT_EQ(calls().size(), 1u);
    // The name the process goes by (paplay is pacat under another name).
    EXPECT_EQ(calls()[0].appName, platform::RunningApplication::fromProcess(chosen.pid())->localizedName);
    ASSERT_TRUE(audioReaches(calls()[0].id, 2.0));

    // Saving and transcribing both off: the rest of the call is ignored.
    bool updated = false;
    handler->updateCallRecordingWithSaveAudio(false, false, [&](bool ok) { updated = ok; });
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return updated && !monitor->callRecorder(); }, testsupport::hangGuard));

    const auto decoded = testsupport::decodeAudio(audioOf(calls()[0].id));
    EXPECT_GT(testsupport::toneEnergy(decoded.samples16k, 440),
              100 * testsupport::toneEnergy(decoded.samples16k, 880));

    bool stopped = false;
    handler->stopCallRecordingWithPid(chosen.pid(), [&] { stopped = true; });
    EXPECT_TRUE(testsupport::spinUntil([&] { return stopped; }));
}

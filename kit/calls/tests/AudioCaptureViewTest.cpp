// test-labels: display
// The recorder's AudioCapture pane over a scripted call monitor, clicked
// through the X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QWindow>

#include "EventLoop.h"
#include "Screenshots.h"
#include "calls/AudioCaptureView.h"

using namespace mnemix;

namespace {

// Every report goes to each listener; requests are only noted, the test
// answers them.
class ScriptedMonitor : public RecorderCallMonitor {
public:
    std::vector<std::weak_ptr<CallMonitorDelegate>> monitorDelegates;
    std::vector<std::weak_ptr<CallDetectorDelegate>> detectorDelegates;
    int starts = 0, stops = 0;

    void addDelegates(std::weak_ptr<CallMonitorDelegate> m, std::weak_ptr<CallDetectorDelegate> d) override {
        monitorDelegates.push_back(std::move(m));
        detectorDelegates.push_back(std::move(d));
    }
    bool startAudioSession() override {
        ++starts;
        return true;
    }
    void stopAudioSession() override { ++stops; }
    void recordingStarted(std::int64_t id) {
        for (auto& w : monitorDelegates)
            if (auto d = w.lock()) d->didStartRecordingCallId(id);
    }
    void recordingStopped(std::int64_t id) {
        for (auto& w : monitorDelegates)
            if (auto d = w.lock()) d->didStopRecordingCallId(id);
    }
    void callStarted(const CallInformation& call) {
        for (auto& w : detectorDelegates)
            if (auto d = w.lock()) d->callDidStart(call);
    }
    void callEnded(const CallInformation& call) {
        for (auto& w : detectorDelegates)
            if (auto d = w.lock()) d->callDidEnd(call);
    }
    void pause() override {}
    void resume() override {}
    void stop() override {}
    void startRecorderFor(std::int32_t, std::string, std::function<void()>) override {}
    void updateRecordingPreferences(bool, bool) override {}
    void ignoreCurrentCall() override {}
    void setAutostartRecording(bool) override {}
    void setLanguage(const std::string&) override {}
    void setModel(const std::string&) override {}
    void setTranscriptionDebugEnabled(bool) override {}
    const CallRecordings& recordings() const override { return folders; }
    CallRecordings folders{"/nonexistent"};
};

// What the recorder hands the app.
class AppLink : public CallMonitorDelegate, public CallDetectorDelegate {
public:
    std::vector<std::int64_t> codes;
    void didStartRecordingCallId(std::int64_t) override { codes.push_back(2); }
    void didStopRecordingCallId(std::int64_t) override { codes.push_back(3); }
    void invalidAudioFileDetected(std::int64_t) override { codes.push_back(4); }
    void silenceDetectedWarning(std::int64_t) override { codes.push_back(5); }
    void callDidStart(const CallInformation&) override { codes.push_back(0); }
    void callInformationDidUpdate(const CallInformation&) override {}
    void callInformationDidFail(const CallInformation&) override {}
    void participantsDidChange(const CallInformation&) override {}
    void callDidEnd(const CallInformation&) override { codes.push_back(1); }
};

bool xdotool(const QStringList& args) {
    return QProcess::execute("xdotool", args) == 0;
}

void click(QWidget& widget) {
    // --sync waits for the pointer to move, so it starts elsewhere.
    const QPoint away =
        widget.window()->mapToGlobal(QPoint(widget.window()->width() - 5, widget.window()->height() - 5));
    ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(away.x()), QString::number(away.y())}));
    const QPoint at = widget.mapToGlobal(widget.rect().center());
    ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
    ASSERT_TRUE(xdotool({"click", "1"}));
}

// <screenshots>/AudioCaptureViewTest/<name>.png
void shot(QWidget& view, const std::string& name) {
    testsupport::spin(100);
    QDir().mkpath(testsupport::screenshotFolder() + "/AudioCaptureViewTest");
    EXPECT_FALSE(testsupport::saveScreenshot(view, "AudioCaptureViewTest/" + name).empty()) << name;
}

}  // namespace

TEST(AudioCaptureView, FollowsTheMonitorsReportsAndShowsTheDetectedCall) {
    auto monitor = std::make_shared<ScriptedMonitor>();
    auto app = std::make_shared<AppLink>();
    monitor->addDelegates(app, app);
    auto model = std::make_shared<AudioCaptureViewModel>([monitor] { return monitor; });
    model->connectToMonitor();

    AudioCaptureView view(model);
    view.resize(420, 360);
    view.show();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    view.activateWindow();
    ASSERT_TRUE(testsupport::spinUntil([&] { return view.isActiveWindow(); }));
    EXPECT_EQ(view.button()->text(), "Start");
    EXPECT_EQ(view.status()->text(), "Audio is not recorded");

    click(*view.button());
    ASSERT_TRUE(testsupport::spinUntil([&] { return monitor->starts == 1; }));
    // Only the monitor's report changes the button.
    testsupport::spin(100);
    EXPECT_EQ(view.button()->text(), "Start");
    monitor->recordingStarted(7);
    EXPECT_EQ(view.button()->text(), "Stop");
    EXPECT_EQ(view.status()->text(), "Audio is being recorded");
    EXPECT_TRUE(view.status()->styleSheet().contains("#1f9d3a"));
    shot(view, "recording");

    click(*view.button());
    ASSERT_TRUE(testsupport::spinUntil([&] { return monitor->stops == 1; }));
    monitor->recordingStopped(7);
    EXPECT_EQ(view.button()->text(), "Start");

    CallInformation call;
    call.callId = 1'750'000'000;
    call.appName = CallAppName::zoom;
    call.startDate = Date::fromTimeIntervalSince1970(1'750'000'000);
    call.participants = {"Ann", "Bob", "Carol"};
    monitor->callStarted(call);
    ASSERT_FALSE(view.status()->isVisible());
    auto rows = view.rows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], (std::pair<QString, QString>{"ID:", "1750000000"}));
    EXPECT_EQ(rows[1], (std::pair<QString, QString>{"Title:", "<no title yet>"}));
    EXPECT_EQ(rows[2], (std::pair<QString, QString>{"Meeting ID:", "<no meeting id>"}));
    EXPECT_EQ(rows[3].first, "Started:");
    EXPECT_EQ(rows[6], (std::pair<QString, QString>{"Participant 3:", "Carol"}));
    shot(view, "call");

    call.title = "Weekly sync";
    call.meetingId = 123456789;
    call.endDate = Date::fromTimeIntervalSince1970(1'750'000'600);
    monitor->callEnded(call);
    rows = view.rows();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[1].second, "Weekly sync");
    EXPECT_EQ(rows[2].second, "123456789");
    EXPECT_EQ(rows[7].first, "Ended:");
    shot(view, "ended");

    // Start clears the details at once.
    click(*view.button());
    ASSERT_TRUE(testsupport::spinUntil([&] { return monitor->starts == 2 && view.status()->isVisible(); }));

    // The app heard every report although the pane listens too.
    EXPECT_EQ(app->codes, (std::vector<std::int64_t>{2, 3, 0, 1}));
}

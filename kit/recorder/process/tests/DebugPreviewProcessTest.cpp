// test-labels: display slow
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "AgentRole.h"
#include "HangGuard.h"
#include "Screenshots.h"
#include "TestRendezvous.h"
#include "communicator/ChildTask.h"
#include "communicator/MatchmakingAgent.h"
#include "communicator/OstrivanRunningProcess.h"
#include "communicator/VIDOZUAgent.h"
#include "platform/x11/CGWindow.h"
#include "platform/x11/WindowDesktops.h"
#include "recorder/AppToRecorderProtocol.h"
#include "recorder/RecorderToAppProtocol.h"

using namespace std::chrono_literals;
using mnemix::Data;

// The real recorder with "-debug_preview" on the rig's display: its debug
// window opens at launch, the app's request opens another beside it, and
// the history OCR pass answers the app from its real state.

namespace {

const std::string servicePrefix = "pilvar-dp-" + std::to_string(::getpid());

class FakeApp : public mnemix::RecorderToAppProtocol {
public:
    void imAlive(std::int32_t) override {
        std::lock_guard lock(mutex_);
        alive_ = true;
        cv_.notify_all();
    }
    bool waitForAlive() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 120s, [&] { return alive_; });
    }
    void didRaiseException(std::int64_t, std::optional<Data>) override {}
    void updateStatistics(mnemix::RecorderStatistics) override {}
    void permissionsDidChange() override {}
    void updateHardwareAcceleratedEncodingWithIsEnabled(bool) override {}
    void extensionsAreConnected(bool) override {}
    void callMonitorNotificationWithName(std::int64_t, std::int64_t) override {}
    void publishExtensionMessageWithChannel(std::string, std::string, std::optional<Data>) override {}
    void didCaptureOCRWithId(std::int64_t, mnemix::CMTime, std::string, std::string, std::string, std::string,
                             std::string) override {}
    void didCloseWritersWithBrackets(std::vector<std::string>) override {}
    void storageDidUpdate(Data) override {}

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool alive_ = false;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The frames of the process's client windows, left to right.
std::vector<platform::CGWindow> windowsOf(pid_t pid) {
    std::vector<platform::CGWindow> out;
    for (const auto& info : platform::windowInfoList(0)) {
        platform::CGWindow window(info);
        if (window.pid() == pid && window.isOnscreen() && window.bounds().height() == 800)
            out.push_back(window);
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.bounds().x() < b.bounds().x(); });
    return out;
}

}  // namespace

TEST(DebugPreviewProcessTest, TheRecorderOpensItsDebugWindowsAndAnswersTheHistoryPass) {
    testsupport::TestRendezvous rendezvous(servicePrefix);
    QTemporaryDir recordings, logs;
    ASSERT_TRUE(recordings.isValid() && logs.isValid());
    const std::string output = logs.filePath("recorder").toStdString();
    auto configuration = ostrivan::VIDOZUAgentConfiguration::currentConfiguration();
    ASSERT_TRUE(configuration);
    std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" >'" + output + "' 2>&1", PILVAR_TAVRINOX,
                                  "-mode=recorder", configuration->agentServiceNameProcessArgument(),
                                  configuration->processIdentifierArgumentForIdentifier("recorder"),
                                  "--parent_pid=" + std::to_string(::getpid()), "-xpc_mode", "-force_start",
                                  "-debug_preview", "-service=" + servicePrefix,
                                  // A nearly full test disk must not stop capture.
                                  "-minimum_free_space=10 MB", "-required_free_space=10 MB",
                                  "-disableBrowserCommunicator", recordings.path().toStdString()};
    auto task = std::make_shared<ostrivan::ChildTask>("/bin/sh", args, false);
    std::string error;
    ASSERT_TRUE(task->launch(error)) << error;
    const pid_t pid = task->processIdentifier();

    // The launch argument: one window at the left edge, 10 above the bottom.
    ASSERT_TRUE(eventually([&] { return windowsOf(pid).size() == 1; })) << readFile(output);
    EXPECT_EQ(windowsOf(pid)[0].bounds().x(), 0);
    EXPECT_EQ(platform::windowDesktop(windowsOf(pid)[0].number()), platform::allDesktops);

    ASSERT_TRUE(eventually([&] {
        return readFile(output).find("Register VIDOZUAgent handler: true") != std::string::npos;
    })) << readFile(output);
    auto app = std::make_shared<FakeApp>();
    auto handle = ostrivan::OstrivanRunningProcess::make(
        mnemix::recorderToAppInterface(), mnemix::appToRecorderInterface(),
        std::make_shared<mnemix::RecorderToAppDispatcher>(app), "recorder");
    handle->connect();
    ASSERT_TRUE(app->waitForAlive()) << readFile(output);
    mnemix::AppToRecorderProxy proxy(handle->processConnection());

    // The app's request: a second window, 400 to the right.
    proxy.showDebugPreview();
    ASSERT_TRUE(eventually([&] { return windowsOf(pid).size() == 2; })) << readFile(output);
    EXPECT_EQ(windowsOf(pid)[1].bounds().x(), 400);
    std::this_thread::sleep_for(500ms);  // let both paint before the picture
    QDir().mkpath(testsupport::screenshotFolder() + "/DebugPreviewProcessTest");
    EXPECT_FALSE(testsupport::saveScreenScreenshot("DebugPreviewProcessTest/recorder-debug-windows").empty());

    // The history pass answers from its state: idle before it is started.
    struct Status {
        bool running, finished;
        std::int64_t start, current, end;
        double eta;
    };
    auto status = [&] {
        std::promise<Status> reply;
        proxy.getOCRUtilityStatusWithCompletion([&](bool running, bool finished, std::int64_t start,
                                                    std::int64_t current, std::int64_t end, double eta) {
            reply.set_value({running, finished, start, current, end, eta});
        });
        auto future = reply.get_future();
        EXPECT_EQ(future.wait_for(testsupport::hangGuard), std::future_status::ready);
        return future.get();
    };
    const Status idle = status();
    EXPECT_FALSE(idle.running);
    EXPECT_FALSE(idle.finished);
    // Asked to run, it reads the folder and answers with what it found
    // (the capture of this short run may not have flushed two frames yet);
    // the toggle then stops whatever runs.
    proxy.updateOCRUtilityWithRunning(true);
    const Status asked = status();
    EXPECT_TRUE(asked.running ? asked.end > asked.start : !asked.finished);
    proxy.toggleOCRUtility();
    const Status toggled = status();
    if (asked.running) {
        EXPECT_FALSE(toggled.running);
        EXPECT_EQ(toggled.start, asked.start);
        EXPECT_EQ(toggled.end, asked.end);
    }
    proxy.updateOCRUtilityWithRunning(false);

    std::promise<void> ended;
    proxy.terminate([&] { ended.set_value(); });
    EXPECT_EQ(ended.get_future().wait_for(120s), std::future_status::ready);
    EXPECT_TRUE(eventually([&] { return !task->isRunning(); }));
    if (task->isRunning()) task->sendSignal(SIGKILL);
}

#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentRole.h"
#include "TestRendezvous.h"
#include "communicator/MatchmakingAgent.h"
#include "communicator/OstrivanPeer.h"
#include "communicator/OstrivanProcessCommunicator.h"
#include "communicator/VIDOZUAgent.h"
#include "recorder/AppToRecorderProtocol.h"
#include "recorder/RecorderToAppProtocol.h"
#include "recorderlink/RecorderCommunicator.h"

// A stand-in recorder: this test program started again in the role below.
// It writes one line per request it receives ("selector<TAB>payload") to
// FAKE_RECORDER_LOG, and behaves as FAKE_RECORDER_MODE says:
//   normal           answers everything; `terminate:` answers and exits
//   exitAtOnce       exits before registering
//   hold             never answers `flush:`
//   ignoreTerminate  holds the `terminate:` reply and lives on
//   ignoreAll        the same, and ignores SIGQUIT
//   slowConnect      waits 1.5 s before it registers, then as normal
//   asksTheApp       as normal, but before it answers `terminate:` it asks
//                    the D-Bus object "/app" of FAKE_RECORDER_APP (as the
//                    recorder reads the app's windows over the accessibility
//                    bus) and notes "app answered<TAB>yes" or "no"

namespace fakerecorder {

inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline void note(const std::string& selector, const std::string& payload = {}) {
    const std::string line = selector + "\t" + payload + "\n";
    const int fd = ::open(env("FAKE_RECORDER_LOG").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return;
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

// A question to the app's main thread on the session bus; false when it
// went unanswered for 10 s.
inline bool askTheApp() {
    const auto call = QDBusMessage::createMethodCall(QString::fromStdString(env("FAKE_RECORDER_APP")), "/app",
                                                     "org.pilvar.FakeApp", "Ping");
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

inline std::string text(const mnemix::Data& data) {
    return std::string(data.begin(), data.end());
}

class FakeRecorder final : public mnemix::AppToRecorderProtocol {
public:
    explicit FakeRecorder(std::string mode) : mode_(std::move(mode)) {}

    void setEmail(std::string email) override { note("setEmail:", email); }
    void start(BoolReply reply) override {
        note("start:");
        reply(true);
    }
    void stop() override { note("stop"); }
    void grabFrame2After(double after, GrabFrame2Requester::Reply reply) override {
        note("grabFrame2After::", std::to_string(after));
        reply(std::nullopt, std::nullopt);
    }
    void grabFrameAfter(double after, GrabFrameReply reply) override {
        note("grabFrameAfter::", std::to_string(after));
        reply(mnemix::Date::now(), std::nullopt, std::nullopt);
    }
    void flush(Empty reply) override {
        note("flush:");
        if (mode_ == "hold") {
            hold(std::move(reply));
            return;
        }
        reply();
    }
    void getFramesSinceFlush(bool flush, bool screenShot, std::int64_t since, FramesReply reply) override {
        note("getFramesSinceFlush:screenShot:since:onCompletion:",
             std::to_string(flush) + " " + std::to_string(screenShot) + " " + std::to_string(since));
        reply({7}, {1200}, {3}, {{7, "7.mp4"}});
    }
    void terminate(Empty reply) override {
        note("terminate:");
        if (mode_ == "ignoreTerminate" || mode_ == "ignoreAll") {
            hold(std::move(reply));
            return;
        }
        if (mode_ == "asksTheApp") note("app answered", askTheApp() ? "yes" : "no");
        reply();
        // Leave time for the reply to go out.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::_exit(0);
        }).detach();
    }
    void isRunning(BoolReply reply) override { reply(true); }
    void whitelistWindowID(std::uint32_t id) override { note("whitelistWindowID:", std::to_string(id)); }
    void blockWindowID(std::uint32_t id) override { note("blockWindowID:", std::to_string(id)); }
    void whitelistOCRWindowID(std::uint32_t id) override {
        note("whitelistOCRWindowID:", std::to_string(id));
    }
    void getBrowserState(std::function<void(mnemix::Data)> reply) override {
        note("getBrowserState:");
        reply(mnemix::Data{'{', '}'});
    }
    void callJSWithWebSessionId(std::int64_t, std::string, mnemix::Data, OptionalDataReply reply) override {
        reply(std::nullopt);
    }
    void connectBrowserWithBundleId(std::string bundleId, std::optional<std::string> profile, double timeout,
                                    ConnectBrowserReply reply) override {
        note("connectBrowserWithBundleId:profile:startTimeout:completion:",
             bundleId + " " + profile.value_or("nil") + " " + std::to_string(timeout));
        if (bundleId == "refused") return reply({}, "No such browser");
        reply({4, 5}, std::nullopt);
    }
    void getInstalledPluginVersions(PluginVersionsReply reply) override {
        note("getInstalledPluginVersions:");
        reply({{{"version", "1.2"}}});
    }
    void getTabScreenshotWithTabID(std::int64_t, std::int64_t, TabScreenshotReply reply) override {
        reply(std::nullopt, std::nullopt);
    }
    void getAllBrowserTabs(OptionalDataReply reply) override { reply(std::nullopt); }
    void updateVisitedLocationAliasWithId(std::string, std::string, BoolTextReply reply) override {
        reply(true, {});
    }
    void tagMomentWithDate(mnemix::Date, std::string, std::optional<std::map<std::string, std::string>>,
                           std::optional<QUuid>, BoolTextReply reply) override {
        reply(true, {});
    }
    void taggedMomentAction(std::string action, mnemix::Data record, BoolReply reply) override {
        note("taggedMomentAction:::", action + " " + text(record));
        reply(true);
    }
    void folderAction(std::string action, mnemix::Data record, BoolReply reply) override {
        note("folderAction:::", action + " " + text(record));
        reply(true);
    }
    void videoCallAction(std::string action, mnemix::Data record, BoolReply reply) override {
        note("videoCallAction:::", action + " " + text(record));
        reply(true);
    }
    void updateCallRecordingWithSaveAudio(bool, bool, BoolReply reply) override { reply(true); }
    void startAudioCapture(BoolReply reply) override { reply(true); }
    void stopAudioCapture(BoolReply reply) override { reply(true); }
    void startCallRecordingWithPid(std::int32_t, CallRecordingReply reply) override { reply(std::nullopt); }
    void stopCallRecordingWithPid(std::int32_t, Empty reply) override { reply(); }
    void toggleDictation() override {}
    void crash() override {}
    void showDebugPreview() override {}
    void setStoragePrefsWithMinimumFreeSpace(std::optional<std::string> minimum,
                                             std::optional<std::string> required,
                                             std::optional<std::string> maximum) override {
        const auto text = [](const std::optional<std::string>& value) { return value.value_or("nil"); };
        note("setStoragePrefsWithMinimumFreeSpace:requiredFreeSpace:maximumUsedSpace:",
             text(minimum) + " " + text(required) + " " + text(maximum));
    }
    void getCG2AppWindowMappingWithCompletion(WindowMappingReply reply) override { reply({}); }
    void getAppWindowFromCGWithCgWindowId(std::uint32_t, AppWindowReply reply) override {
        reply(false, -1, false, -1);
    }
    void getStatsWithCompletion(StatsReply reply) override { reply({}); }
    void getMovieWritersWithCompletion(TextReply reply) override { reply({}); }
    void getOCRUtilityStatusWithCompletion(OCRStatusReply reply) override { reply(false, false, 0, 0, 0, 0); }
    void updateOCRUtilityWithRunning(bool) override {}
    void toggleOCRUtility() override {}
    void handleExtensionMessage(std::string, mnemix::Data, OptionalDataReply reply) override {
        reply(std::nullopt);
    }

private:
    template <class Reply>
    void hold(Reply reply) {
        std::lock_guard lock(mutex_);
        held_.push_back(std::make_shared<Reply>(std::move(reply)));
    }

    std::string mode_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<void>> held_;
};

inline int serve() {
    const std::string mode = env("FAKE_RECORDER_MODE");
    note("launch", std::to_string(::getpid()));
    if (mode == "exitAtOnce") ::_exit(1);
    if (mode == "ignoreAll") ::signal(SIGQUIT, SIG_IGN);
    if (mode == "slowConnect") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The rendezvous names follow "-service=", as in the recorder.
    for (const auto& argument : QCoreApplication::arguments())
        if (argument.startsWith("-service="))
            ostrivan::OstrivanProcessCommunicator::setupConnection(
                ostrivan::OstrivanProcessCommunicator::CustomServiceNamePrefix{argument.mid(9).toStdString()},
                std::nullopt, nullptr);
    auto peer = ostrivan::OstrivanPeer::make(
        std::make_shared<mnemix::AppToRecorderDispatcher>(std::make_shared<FakeRecorder>(mode)),
        mnemix::appToRecorderInterface(), mnemix::recorderToAppInterface(), "recorder");
    peer->setOnParentProcessTermination([] { ::_exit(0); });
    peer->connect();
    return QCoreApplication::exec();
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The requests the fake received, one "selector<TAB>payload" each.
inline std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(readAll(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline std::size_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) ++count;
    return count;
}

// The rendezvous agent of this test program, and a fresh folder with the
// wrapper scripts that start the fake recorder in a given mode.
class RendezvousFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rendezvous_ = std::make_unique<testsupport::TestRendezvous>(prefix()); }
    static void TearDownTestSuite() { rendezvous_.reset(); }
    static std::string prefix() { return "pilvar-linktest-" + std::to_string(::getpid()); }

    std::string path(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }
    std::string logPath() const { return path("requests.log"); }
    std::vector<std::string> received() const { return lines(logPath()); }

    // A script that runs the fake recorder with the launcher's arguments;
    // `environment` ("NAME=value ...") goes before its mode.
    std::string fakeRecorder(const std::string& mode, const std::string& environment = {}) const {
        return script("fake-" + mode, environment + " FAKE_RECORDER_MODE=" + mode + " FAKE_RECORDER_LOG='" +
                                          logPath() + "' exec '" +
                                          QCoreApplication::applicationFilePath().toStdString() +
                                          "' --gtest_also_run_disabled_tests "
                                          "--gtest_filter=FakeRecorderRole.DISABLED_Serve \"$@\"");
    }

    std::string script(const std::string& name, const std::string& body) const {
        const std::string file = path(name);
        std::ofstream out(file);
        out << "#!/bin/sh\n" << body << "\n";
        out.close();
        QFile::setPermissions(QString::fromStdString(file),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file;
    }

    // A link to `executable` as the app makes one, with screen recording
    // permitted and every alert answered with its first button.
    std::shared_ptr<tavrinox::RecorderCommunicator> linkTo(
        const std::string& executable, std::function<void()> connected,
        decltype(tavrinox::RecorderLinkHooks::makeHandler) makeHandler = {}) const {
        tavrinox::RecorderLaunchConfiguration configuration;
        configuration.bundleIdentifier = prefix();
        configuration.executable = executable;
        configuration.recordingsPath = dir_.path().toStdString();
        tavrinox::RecorderLinkHooks hooks;
        hooks.screenRecordingPermitted = [] { return true; };
        hooks.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 1000; };
        hooks.makeHandler = std::move(makeHandler);
        return tavrinox::RecorderCommunicator::make(configuration, std::move(connected), hooks);
    }

    static inline std::unique_ptr<testsupport::TestRendezvous> rendezvous_;
    QTemporaryDir dir_;
};

}  // namespace fakerecorder

// The fake recorder this program plays when started again by the tests
// (the agent role comes with AgentRole.h).
inline const bool fakeRecorderRoleRegistered = testsupport::registerRole(
    "FakeRecorderRole", "DISABLED_Serve", [] { EXPECT_EQ(fakerecorder::serve(), 0); }, __FILE__, __LINE__);

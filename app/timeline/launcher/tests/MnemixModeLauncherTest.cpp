// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "../../../tests/NoDesktopPolicy.h"
#include "EventLoop.h"
#include "HiddenTimeline.h"
#include "config/AppConfig.h"
#include "dock/DockModeManager.h"
#include "history/tests/ActiveWindowFixture.h"
#include "platform/UserDefaults.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/launcher/MnemixModeLauncher.h"
#include "timeline/window/MnemixModeWindow.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using namespace std::chrono_literals;
using mnemix::Date;
using testsupport::spinUntil;

namespace {

class IdleRecorder : public mnemix::RecorderCommunicable {
public:
    void flush(std::function<void()> done) override { done(); }
    void getFramesSince(bool, bool, std::int64_t, FramesCompletion done) override { done({}, {}, {}, {}); }
};

// 2021-03-01 10:00:00 UTC plus `seconds`.
Date t(double seconds) {
    return Date::fromTimeIntervalSince1970(1614592800.0 + seconds);
}

// Another X client's window, as the window in front.
struct ClientWindow {
    QProcess process;
    std::uint32_t id = 0;

    ClientWindow() {
        process.start("xmessage",
                      {"-geometry", "320x120+150+170", "-name", "launcherTestClient", "in front"});
        EXPECT_TRUE(process.waitForStarted(testsupport::hangGuardMs));
        spinUntil(
            [&] {
                QProcess search;
                search.start("xdotool", {"search", "--onlyvisible", "--classname", "launcherTestClient"});
                search.waitForFinished(testsupport::hangGuardMs);
                id = QString::fromUtf8(search.readAllStandardOutput()).split('\n').first().toUInt();
                return id != 0;
            },
            testsupport::hangGuard);
    }
    ~ClientWindow() { close(); }
    void close() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(testsupport::hangGuardMs);
    }
    // The window manager's frame around the client, from outside this
    // process: the client's root position and size grown by the frame's
    // extents.
    QRectF frameFromOutside() const {
        QProcess info;
        info.start("xwininfo", {"-id", QString::number(id)});
        info.waitForFinished(testsupport::hangGuardMs);
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        auto number = [&](const char* label) {
            const auto match = QRegularExpression(QString(label) + ":\\s+(-?\\d+)").match(text);
            return match.captured(1).toDouble();
        };
        QProcess prop;
        prop.start("xprop", {"-id", QString::number(id), "_NET_FRAME_EXTENTS"});
        prop.waitForFinished(testsupport::hangGuardMs);
        const auto extents = QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)")
                                 .match(QString::fromUtf8(prop.readAllStandardOutput()));
        const double left = extents.captured(1).toDouble(), right = extents.captured(2).toDouble();
        const double top = extents.captured(3).toDouble(), bottom = extents.captured(4).toDouble();
        return {number("Absolute upper-left X") - left, number("Absolute upper-left Y") - top,
                number("Width") + left + right, number("Height") + top + bottom};
    }
};

class MnemixModeLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<platform::UserDefaults>("launcher.test", path("config"));
        AppConfigEnvironment environment;
        environment.defaults = defaults.get();
        environment.processEnvironment =
            std::map<std::string, std::string>{{"XDG_CONFIG_HOME", path("config")}};
        config = std::make_unique<AppConfig>(std::move(environment));
        config->setOpenInWindow(true);
        reader = std::make_unique<mnemix::FrameReader>(path("recordings"), std::make_shared<IdleRecorder>(),
                                                       false);
        dock = std::make_unique<DockModeManager>(policy, mnemix::makeQtMainTimer);
        auto made = timelinetest::makeHiddenTimeline(*config, *dock, [this] { return reader.get(); });
        controller = std::move(made.controller);
        window = std::move(made.window);
        launcher = std::make_unique<MnemixModeLauncher>(
            MnemixModeLauncher::Services{controller.get(), [this] { return config->openInWindow(); }, {}});
        QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidLaunch,
                         [this] { ++launches; });
        QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidQuit, [this] { ++quits; });
    }
    void TearDown() override {
        if (window->isVisible()) controller->quit();
        launcher.reset();
        controller.reset();
        window.reset();
    }
    std::string path(const std::string& name) const {
        return folder.filePath(QString::fromStdString(name)).toStdString();
    }
    bool visible() const { return window->isVisible(); }

    // The activity database with `number` as the window in front, which was
    // front-most, then third, then front-most again.
    void storeFrontWindow(fixture::AppDatabase& store, std::int64_t number) {
        store.addApp(1, "org.example.viewer", "Viewer");
        store.addRun(1, 1);
        mnemix::history::WindowAttributes history;
        history.order.append(0, t(0).timeIntervalSince1970(), t(7200));
        history.order.append(2, t(600).timeIntervalSince1970(), t(7200));
        history.order.append(0, t(1800).timeIntervalSince1970(), t(7200));
        fixture::WindowRow row = fixture::windowRow(7, 1, number, t(0), t(3600));
        row.name = "in front";
        row.historyBlob = history.asData();
        store.addWindow(row);
        store.addWindowOrder(t(1800), {7});
    }

    QTemporaryDir folder;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<mnemix::FrameReader> reader;
    NoDesktopPolicy policy;
    std::unique_ptr<DockModeManager> dock;
    std::unique_ptr<MnemixModeController> controller;
    std::unique_ptr<MnemixModeWindow> window;
    std::unique_ptr<MnemixModeLauncher> launcher;
    int launches = 0;
    int quits = 0;
};

TEST_F(MnemixModeLauncherTest, ToggleOpensAtTheNewestMomentAndThenHides) {
    launcher->toggle();
    ASSERT_TRUE(spinUntil([&] { return visible() && launches == 1; }, testsupport::hangGuard));
    EXPECT_EQ(controller->mode(), MnemixMode::regular());
    EXPECT_FALSE(controller->isFullscreen());  // in a window, as last chosen
    launcher->toggle();
    EXPECT_TRUE(spinUntil([&] { return !visible() && quits == 1; }, testsupport::hangGuard));
    EXPECT_EQ(launches, 1);
}

TEST_F(MnemixModeLauncherTest, OneShotCallbacksRunOnceEachOnTheSameNotice) {
    std::vector<std::string> calls;
    std::vector<std::string> quitNotices;
    // Standard output holds the launch lines until the end; the waits'
    // results are checked after it is given back.
    testing::internal::CaptureStdout();
    launcher->open(MnemixMode::regular(),
                   [&] { calls.push_back("first at notice " + std::to_string(launches)); });
    launcher->open(MnemixMode::regular(),
                   [&] { calls.push_back("second at notice " + std::to_string(launches)); });
    const bool bothRan = spinUntil([&] { return calls.size() == 2; }, testsupport::hangGuard);

    launcher->open(MnemixMode::regular(),
                   [&](const mnemix::Notification& notice) { quitNotices.push_back(notice.name); });
    launcher->close();
    const bool quitSeen = spinUntil([&] { return quitNotices.size() == 1; }, testsupport::hangGuard);

    // Later launches and quits reach none of them again. A launch asked
    // for while one is still under way may be taken into it, and the one
    // closed at once above may still send its notice: counted from here.
    const int launchesBefore = launches, quitsBefore = quits;
    launcher->open(MnemixMode::regular());
    const bool relaunched =
        spinUntil([&] { return visible() && launches > launchesBefore; }, testsupport::hangGuard);
    launcher->close();
    const bool requit = spinUntil([&] { return quits == quitsBefore + 1; }, testsupport::hangGuard);
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(bothRan && quitSeen && relaunched && requit) << bothRan << quitSeen << relaunched << requit;
    // The window had not appeared before the second call: both ran on the
    // first launch notice.
    EXPECT_EQ(calls, (std::vector<std::string>{"first at notice 1", "second at notice 1"}));
    EXPECT_EQ(quitNotices, std::vector<std::string>{"mnemixModeDidQuit"});
    std::size_t debugLines = 0;
    for (std::size_t at = out.find("DEBUG mnemixModeDidLaunch\n"); at != std::string::npos;
         at = out.find("DEBUG mnemixModeDidLaunch\n", at + 1))
        ++debugLines;
    EXPECT_EQ(debugLines, 2u);
}

TEST_F(MnemixModeLauncherTest, InstantModeOpensTheWindowInFrontWithItsFrontmostTimes) {
    ClientWindow client;
    ASSERT_NE(client.id, 0u);
    fixture::AppDatabase store;
    storeFrontWindow(store, client.id);
    const QRectF expectedFrame = client.frameFromOutside();

    testing::internal::CaptureStdout();
    store.read([&](mnemix::sql::Database& db) { launcher->openForActiveWindow(db); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "org.example.viewer:" + std::to_string(client.id) +
                       "\n"
                       "2021-03-01 10:00:00 +0000..<2021-03-01 10:10:00 +0000\n"
                       "2021-03-01 10:30:00 +0000..<2021-03-01 11:00:00 +0000\n");

    ASSERT_TRUE(spinUntil([&] { return launches == 1; }, testsupport::hangGuard));
    EXPECT_TRUE(spinUntil([&] { return visible(); }, testsupport::hangGuard))
        << "the window-mode timeline is not shown";
    const MnemixMode::Window* mode = controller->mode().asWindow();
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->id, client.id);
    EXPECT_EQ(mode->frame, expectedFrame);
    EXPECT_EQ(mode->ranges, (std::vector<mnemix::HalfOpenDateRange>{{t(0), t(600)}, {t(1800), t(3600)}}));
    uitest::screenShot("MnemixModeLauncherTest/instantMode");

    // With the timeline up when the answer arrives, nothing more opens.
    store.read([&](mnemix::sql::Database& db) { launcher->openForActiveWindow(db); });
    QApplication::processEvents();
    EXPECT_EQ(launches, 1);
}

TEST_F(MnemixModeLauncherTest, InstantModeForAWindowThatIsGoneOpensNothing) {
    ClientWindow client;
    ASSERT_NE(client.id, 0u);
    const std::uint32_t id = client.id;
    client.close();
    ASSERT_TRUE(spinUntil([&] { return !platform::windowInfo(id); }, testsupport::hangGuard));
    fixture::AppDatabase store;
    storeFrontWindow(store, id);

    testing::internal::CaptureStdout();
    store.read([&](mnemix::sql::Database& db) { launcher->openForActiveWindow(db); });
    QApplication::processEvents();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "org.example.viewer:" + std::to_string(id) + "\nCan't manipulate window " +
                       std::to_string(id) + " from \"org.example.viewer\"\n");
    EXPECT_EQ(launches, 0);
    EXPECT_FALSE(visible());

    // No front window at all: nothing is written and nothing opens.
    fixture::AppDatabase empty;
    testing::internal::CaptureStdout();
    empty.read([&](mnemix::sql::Database& db) { launcher->openForActiveWindow(db); });
    QApplication::processEvents();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(launches, 0);
}

}  // namespace

// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QWindow>

#include "../../tests/support/EventLoop.h"
#include "AppStart.h"
#include "WindowBlocking.h"
#include "platform/UserDefaults.h"
#include "settings/AppConfig.h"
#include "timeline/controller/MnemixModeController.h"

using namespace tavrinox;
using namespace std::chrono_literals;

namespace {

// What reached the recorder link, and whether the window was on screen then.
struct Sent {
    std::uint32_t id;
    bool mappedThen;
};

struct Recorder {
    bool linked = true;
    std::vector<Sent> sent;
    OwnWindowBlocker::Block block() {
        return [this](std::uint32_t id) {
            if (!linked) return false;
            bool mapped = false;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (static_cast<std::uint32_t>(w->winId()) == id)
                    mapped = w->testAttribute(Qt::WA_Mapped) ||
                             (w->windowHandle() && w->windowHandle()->isExposed());
            sent.push_back({id, mapped});
            return true;
        };
    }
    int count(std::uint32_t id) const {
        return static_cast<int>(
            std::count_if(sent.begin(), sent.end(), [id](const Sent& s) { return s.id == id; }));
    }
};

TEST(OwnWindowBlocker, EveryWindowIsNamedBeforeItFirstMaps) {
    Recorder recorder;
    OwnWindowBlocker blocker(recorder.block());
    QLabel panel("a panel of the app");
    panel.resize(300, 100);
    panel.show();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
    const auto id = static_cast<std::uint32_t>(panel.winId());
    ASSERT_EQ(recorder.count(id), 1);
    EXPECT_FALSE(recorder.sent.front().mappedThen);

    // Shown again, or a child shown: nothing more.
    panel.hide();
    panel.show();
    QLabel child("inside", &panel);
    child.show();
    testsupport::spin(50);
    EXPECT_EQ(recorder.count(id), 1);
    EXPECT_EQ(recorder.sent.size(), 1u);
}

TEST(OwnWindowBlocker, WindowsShownBeforeTheLinkAreNamedOnceItIsThere) {
    Recorder recorder;
    recorder.linked = false;
    OwnWindowBlocker blocker(recorder.block());
    QLabel early("shown before the recorder runs");
    early.show();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return early.windowHandle() && early.windowHandle()->isExposed(); }));
    EXPECT_TRUE(recorder.sent.empty());
    recorder.linked = true;
    blocker.sendPending();
    EXPECT_EQ(recorder.count(static_cast<std::uint32_t>(early.winId())), 1);
    blocker.sendPending();
    EXPECT_EQ(recorder.sent.size(), 1u);
}

// The shell makes the timeline window hidden and names it before anything
// shows it; showing it later sends nothing new.
TEST(OwnWindowBlocker, TheTimelineWindowIsNamedBeforeItIsShown) {
    QTemporaryDir home;
    platform::UserDefaults defaults("timeline.blocking", home.filePath("config").toStdString());
    AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment =
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", home.path().toStdString()}};
    AppConfig config(std::move(environment));
    config.setOpenInWindow(true);

    Recorder recorder;
    OwnWindowBlocker blocker(recorder.block());
    mnemix::FrameReader reader(home.filePath("recordings").toStdString(), nullptr, false);
    MnemixModeServices services;
    services.config = &config;
    services.recorder = MnemixRecorderLink{};
    services.isAudioRecording = [] { return false; };
    services.frameReader = [&reader] { return &reader; };
    MnemixModeController controller(services);

    const std::uint32_t id = makeTimelineWindow(controller, config);
    ASSERT_NE(controller.mnemixWindow(), nullptr);
    EXPECT_FALSE(controller.mnemixWindow()->isVisible());
    EXPECT_EQ(makeTimelineWindow(controller, config), id) << "made once";
    // What the launch does with the id.
    blocker.blockWindow(id);
    ASSERT_EQ(recorder.count(id), 1);
    EXPECT_FALSE(recorder.sent.back().mappedThen);

    bool launched = false;
    QObject::connect(&controller, &MnemixModeController::mnemixModeDidLaunch, [&] { launched = true; });
    controller.launch(true, MnemixMode::regular(), false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return launched && controller.mnemixWindow()->isVisible(); }));
    EXPECT_EQ(recorder.count(id), 1);
    controller.quit();
    delete controller.mnemixWindow();
}

}  // namespace

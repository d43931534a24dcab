// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QWindow>

#include "../../tests/support/EventLoop.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"
#include "recorderlink/WindowBlocking.h"
#include "shell/AppStart.h"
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

    // Full screen and back into a window: each X window the timeline gets
    // is named by the time it shows.
    QWindow* handle = controller.mnemixWindow()->windowHandle();
    std::set<std::uint32_t> xWindows;
    for (const bool inWindow : {false, true, false, true}) {
        launched = false;
        controller.launch(inWindow, MnemixMode::regular(), false);
        EXPECT_EQ(recorder.count(static_cast<std::uint32_t>(handle->winId())), 1) << inWindow;
        xWindows.insert(static_cast<std::uint32_t>(handle->winId()));
        ASSERT_TRUE(testsupport::spinUntil([&] {
            return launched && controller.mnemixWindow()->isVisible();
        })) << inWindow
            << ": launched " << launched << ", visible " << controller.mnemixWindow()->isVisible()
            << ", exposed " << handle->isExposed();
        controller.quit();
    }
    EXPECT_GT(xWindows.size(), 1u) << "the switches made new X windows";
    delete controller.mnemixWindow();
}

// A window's X window can be made anew while the widget stays the same:
// shown after its keep-above state changed while hidden, re-parented, or
// given new flags. Each X window the app shows is named to the recorder
// by the time the show returns.
TEST(OwnWindowBlocker, EveryNewXWindowOfAWindowIsNamedToo) {
    Recorder recorder;
    OwnWindowBlocker blocker(recorder.block());
    QWidget holder;
    holder.resize(200, 100);
    auto* panel = new QLabel("a panel of the app");
    panel->resize(300, 100);
    const auto xWindow = [&] { return static_cast<std::uint32_t>(panel->windowHandle()->winId()); };
    const auto showAndCheck = [&](const char* how) {
        panel->show();
        EXPECT_EQ(recorder.count(xWindow()), 1) << how;
        ASSERT_TRUE(testsupport::spinUntil([&] {
            return panel->windowHandle() && panel->windowHandle()->isExposed();
        })) << how;
    };
    std::set<std::uint32_t> seen;
    ASSERT_NO_FATAL_FAILURE(showAndCheck("first show"));
    seen.insert(xWindow());

    struct Step {
        const char* how;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"hidden and shown", [] {}},
        {"kept above while hidden", [&] { panel->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, true); }},
        {"no longer above while hidden",
         [&] { panel->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, false); }},
        {"new widget flags", [&] { panel->setWindowFlag(Qt::FramelessWindowHint, true); }},
        {"into a window and out again",
         [&] {
             panel->setParent(&holder);
             panel->setParent(nullptr, Qt::Window);
         }},
    };
    for (const Step& step : steps) {
        panel->hide();
        step.change();
        ASSERT_NO_FATAL_FAILURE(showAndCheck(step.how));
        seen.insert(xWindow());
    }
    EXPECT_GT(seen.size(), 1u) << "some steps made a new X window";
    delete panel;
}

}  // namespace

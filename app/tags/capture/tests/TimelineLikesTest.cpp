// test-labels: display twoscreens slow
// The timeline's three likes (its L key, its context menu's Like, its side
// menu's "Like frame") go through the tag maker to the real recorder, each
// with the like sound: on the main screen at the shown frame's time, on the
// other screen at a frame the recorder grabs then.
#include <gtest/gtest.h>

#include <QMenu>

#include "../../../timeline/controller/tests/ControllerFixture.h"
#include "HangGuard.h"
#include "RecorderTagsFixture.h"
#include "timeline/details/SideMenu.h"

using namespace std::chrono_literals;

namespace {

class TimelineLikesTest : public testsupport::RecorderTagsFixture {
protected:
    void TearDown() override {
        if (controller && window.isVisible()) controller->quit();
        controller.reset();
        tavrinox::TagMaker::shared().setServices({});
        uitest::pointerAway();
        testsupport::RecorderTagsFixture::TearDown();
    }

    std::vector<mnemix::ActivityQueries::TaggedMoment> likes() const { return moments("tag:like"); }
    QWidget* child(const char* name) const { return controller->view()->findChild<QWidget*>(name); }

    tavrinox::MnemixSettingsController* openSideMenu() {
        auto* button = child("settingsButton");
        if (!button) return nullptr;
        uitest::click(*button);
        tavrinox::MnemixSettingsController* menu = nullptr;
        testsupport::spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = w->findChild<tavrinox::MnemixSettingsController*>(); m && m->isVisible())
                    menu = m;
            return menu != nullptr;
        });
        return menu;
    }

    QWidget anchor;
    tavrinox::MnemixModeWindow window;
    std::unique_ptr<tavrinox::MnemixModeController> controller;
};

TEST_F(TimelineLikesTest, EachLikeOfTheTimelineIsStoredOnEitherScreen) {
    if (HasFatalFailure()) return;
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "the rig's two screens";
    auto reader = recordedFrames(3);
    ASSERT_TRUE(reader);

    QTemporaryDir folder;
    platform::UserDefaults defaults("likes.test", folder.filePath("config").toStdString());
    tavrinox::AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment =
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", folder.filePath("config").toStdString()}};
    tavrinox::AppConfig config(std::move(environment));
    tavrinox::NoDesktopPolicy policy;
    tavrinox::DockModeManager dock(policy, mnemix::makeQtMainTimer);

    // The timeline opens on the screen of this stand-in for the floating
    // button.
    anchor.setWindowFlag(Qt::FramelessWindowHint);
    anchor.resize(40, 40);
    tavrinox::MnemixModeServices services;
    services.config = &config;
    services.dock = &dock;
    services.frameReader = [&] { return reader.get(); };
    services.isAudioRecording = [] { return false; };
    services.player.makeDisplay = controllertest::acceptingDisplays();
    services.floatingButtonWindow = [this] { return &anchor; };
    services.settingsMenu = [this, &config](QWidget* frame) {
        return new tavrinox::MnemixSettingsController(*controller, config, {}, frame);
    };
    controller = std::make_unique<tavrinox::MnemixModeController>(std::move(services));
    controller->setMnemixWindow(&window);

    int sounds = 0;
    std::shared_ptr<tavrinox::RecorderCommunicator> recorderLink = recorder.link;
    tavrinox::TagMakerServices making;
    making.recorder = [recorderLink] { return recorderLink; };
    making.timelineOnMainScreen = [this] {
        return window.isVisible() && window.screen() == QGuiApplication::primaryScreen();
    };
    making.shownFrame = [this] { return controller->framePlayer()->currentFrame(); };
    making.playSound = [&](const std::string& name) { sounds += name == "like"; };
    tavrinox::TagMaker::shared().setServices(making);

    struct Way {
        const char* name;
        std::function<void()> like;
    };
    const Way ways[] = {
        {"L key", [] { uitest::key("l"); }},
        {"context menu",
         [this] {
             QMenu* menu = controllertest::openContextMenu(*controller);
             ASSERT_TRUE(menu);
             ASSERT_EQ(menu->actions()[0]->text(), "Like");
             uitest::click(*menu, menu->actionGeometry(menu->actions()[0]).center());
         }},
        {"side menu",
         [this] {
             auto* menu = openSideMenu();
             ASSERT_TRUE(menu);
             ASSERT_EQ(menu->menuItems()[2]->labelText(), "Like frame");
             uitest::click(*menu->menuItems()[2]);
         }},
    };
    QScreen* main = QGuiApplication::primaryScreen();
    QScreen* other = screens[0] == main ? screens[1] : screens[0];
    for (QScreen* screen : {main, other}) {
        const bool onMain = screen == main;
        SCOPED_TRACE(onMain ? "main screen" : "other screen");
        anchor.move(screen->geometry().center());
        anchor.show();
        ASSERT_TRUE(testsupport::spinUntil([&] { return anchor.screen() == screen; }));
        bool launched = false;
        auto connection = QObject::connect(
            controller.get(), &tavrinox::MnemixModeController::mnemixModeDidLaunch, [&] { launched = true; });
        controller->launch(true, tavrinox::MnemixMode::regular(), true);
        ASSERT_TRUE(testsupport::spinUntil([&] { return launched && controller->loadingTasks() == 0; },
                                           testsupport::hangGuard));
        QObject::disconnect(connection);
        ASSERT_TRUE(testsupport::spinUntil([&] { return window.isVisible() && window.screen() == screen; }));
        ASSERT_TRUE(uitest::activate(window));
        // The oldest frame, a good second before any frame grabbed now.
        controller->framePlayer()->pauseAndSeek(0);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return controller->framePlayer()->currentFrame().has_value(); }));
        const std::int64_t shown = *controller->framePlayer()->currentFrame();
        testsupport::spin(1500);
        uitest::screenShot(std::string("TimelineLikesTest/") + (onMain ? "main" : "other"));

        for (const Way& way : ways) {
            SCOPED_TRACE(way.name);
            const std::size_t before = likes().size();
            const int soundsBefore = sounds;
            const double asked = mnemix::Date::now().timeIntervalSince1970();
            way.like();
            if (HasFatalFailure()) return;
            ASSERT_TRUE(
                testsupport::spinUntil([&] { return likes().size() == before + 1; }, testsupport::hangGuard))
                << fakerecorder::readAll(output);
            EXPECT_EQ(sounds, soundsBefore + 1);
            // The newest row is this like.
            auto stored = likes();
            std::sort(stored.begin(), stored.end(),
                      [](const auto& a, const auto& b) { return a.id.value_or(0) < b.id.value_or(0); });
            const double at = stored.back().date.timeIntervalSince1970();
            if (onMain)
                EXPECT_NEAR(at, static_cast<double>(shown) / 600.0, 1e-3);
            else
                EXPECT_GE(at, asked - 0.25) << "a frame grabbed at the like";
            EXPECT_FALSE(stored.back().data);
            testsupport::spin(400);
        }
        controller->quit();
        ASSERT_TRUE(testsupport::spinUntil([&] { return !window.isVisible(); }));
    }
    EXPECT_EQ(likes().size(), 6u);
}

}  // namespace

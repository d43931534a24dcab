// test-labels: display
// The timeline's keys typed for real (xdotool into the rig's display): screen
// choice, zoom, controls, frame steps, playback, the developer's reload and
// Escape closing the timeline.

#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QWindow>

#include "ControllerFixture.h"
#include "timeline/slider/MnemixSliderView.h"

namespace {

using namespace controllertest;
using mnemix::PlayerSpeed;

class TimelineKeysTest : public MnemixModeControllerTest {
protected:
    void SetUp() override {
        MnemixModeControllerTest::SetUp();
        customize = [this](MnemixModeServices& services) {
            services.now = noon;
            services.screenFramesAt = [this](Date) { return recordedScreens; };
            services.player.makeDisplay = acceptingDisplays(reloads);
        };
    }

    // Opens the timeline in a window on ten frames, the fifth shown, with
    // the keyboard in it.
    void openOnFrames() {
        recordFrames(10, noon());
        makeController();
        ASSERT_TRUE(launchAndWait(true));
        window->resize(1200, 800);
        ASSERT_TRUE(uitest::activate(*window));
        auto* player = controller->framePlayer();
        ASSERT_TRUE(testsupport::spinUntil([&] { return player->frameCount() == 10; }))
            << player->frameCount();
        player->pauseAndSeek(4);
        // The picture is decoded a moment later; copying before that copies
        // nothing.
        ASSERT_TRUE(testsupport::spinUntil([&] { return player->getImage().has_value(); }));
    }

    QMenu* openMenu() { return openContextMenu(*controller); }
    static std::string titles(QMenu* menu) {
        QStringList list;
        for (QAction* action : menu->actions())
            list << action->text() + (action->isEnabled() ? "" : " (off)");
        return list.join(", ").toStdString();
    }
    // Keys typed at the rig's menu are lost until its grab holds; a click
    // on the item's place picks it.
    static void chooseItem(QMenu* menu, int index) {
        uitest::click(*menu, menu->actionGeometry(menu->actions()[index]).center());
        EXPECT_TRUE(testsupport::spinUntil([&] { return !menu->isVisible(); }));
    }

    // Types a key and waits until `done` holds.
    void press(const char* keys, const std::function<bool()>& done) {
        SCOPED_TRACE(keys);
        uitest::key(keys);
        EXPECT_TRUE(testsupport::spinUntil(done)) << keys;
    }

    std::vector<QRectF> recordedScreens{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
    std::shared_ptr<int> reloads = std::make_shared<int>(0);
};

// Digits pick a recorded screen by number, 0 and keypad 0 all of them; a
// number past the screens is not handled and changes nothing.
TEST_F(TimelineKeysTest, DigitsPickTheRecordedScreen) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->screens().size() == 2; }));
    EXPECT_EQ(controller->currentScreen(), -1);
    struct Case {
        const char* key;
        int screen;
    };
    const Case cases[] = {
        {"2", 1}, {"0", -1}, {"1", 0}, {"KP_0", -1}, {"KP_2", 1},
    };
    for (const auto& c : cases) press(c.key, [&] { return controller->currentScreen() == c.screen; });
    uitest::shot(*window, "TimelineKeysTest/second-screen");
    // Three screens were not recorded: the choice stays; the next key
    // proves the 3 has been handled by then.
    uitest::key("3");
    press("0", [&] { return controller->currentScreen() == -1; });
    uitest::key("3");
    press("h", [&] { return controller->view()->findChild<QWidget*>("slider")->isHidden(); });
    EXPECT_EQ(controller->currentScreen(), -1) << "3 with two screens changes nothing";
}

// Ctrl+= and Ctrl+- step the zoom; past day the key does nothing. H hides
// and shows the controls.
TEST_F(TimelineKeysTest, ZoomAndControlKeys) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    EXPECT_EQ(controller->zoomLevel(), ZoomLevel::day);
    press("ctrl+minus", [&] { return controller->zoomLevel() == ZoomLevel::week; });
    press("ctrl+minus", [&] { return controller->zoomLevel() == ZoomLevel::month; });
    press("ctrl+KP_Add", [&] { return controller->zoomLevel() == ZoomLevel::week; });
    press("ctrl+equal", [&] { return controller->zoomLevel() == ZoomLevel::day; });
    QWidget* slider = controller->view()->findChild<QWidget*>("slider");
    QWidget* rangeLabel = controller->view()->findChild<QWidget*>("rangeLabel");
    // Zooming in at day is not handled; H right after shows it was read.
    uitest::key("ctrl+equal");
    press("h", [&] { return slider->isHidden() && rangeLabel->isHidden(); });
    EXPECT_EQ(controller->zoomLevel(), ZoomLevel::day);
    // How to get them back shows under the hidden controls.
    auto* showHint = static_cast<HintViewController*>(child("showControlsHint"));
    ASSERT_NE(showHint, nullptr);
    EXPECT_TRUE(showHint->isVisible());
    EXPECT_EQ(showHint->label()->text(), "Press [H] to show controls");
    uitest::shot(*window, "TimelineKeysTest/controls-hidden");
    press("h", [&] { return !slider->isHidden() && !rangeLabel->isHidden(); });
    EXPECT_TRUE(testsupport::spinUntil([&] {
        QWidget* hint = child("showControlsHint");
        return !hint || hint->isHidden();
    }));
}

// Arrows step one frame, Shift+Return goes to the first, Space plays and
// pauses, Shift+. and Shift+, speed up either way.
TEST_F(TimelineKeysTest, FrameAndPlaybackKeys) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    auto* player = controller->framePlayer();
    press("Right", [&] { return player->frameIndex() == 5; });
    press("Left", [&] { return player->frameIndex() == 4; });
    press("Left", [&] { return player->frameIndex() == 3; });
    press("shift+Return", [&] { return player->frameIndex() == 0; });
    press("space", [&] { return player->speed() == PlayerSpeed::play; });
    press("space", [&] { return player->speed() == PlayerSpeed::paused; });
    press("shift+period", [&] { return mnemix::rawValue(player->speed()) > 0; });
    player->pause();
    press("shift+comma", [&] { return mnemix::rawValue(player->speed()) < 0; });
    player->pause();
    // The slider's knob follows the frame the keys moved to.
    player->pauseAndSeek(9);
    auto* slider = static_cast<MnemixSliderView*>(controller->view()->findChild<QWidget*>("slider"));
    EXPECT_TRUE(testsupport::spinUntil([&] { return slider->knobPosition() == 1.0; }));
}

// The developer's Control+Option+R (Super+Alt+R here) reloads
// the player's cache only in development; Escape closes the timeline.
TEST_F(TimelineKeysTest, DeveloperReloadAndEscape) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    const int before = *reloads;
    uitest::key("super+alt+r");
    press("2", [&] { return controller->currentScreen() == 1; });
    EXPECT_EQ(*reloads, before) << "release mode leaves the key alone";
    config->setMode(AppConfig::Mode::development);
    press("super+alt+r", [&] { return *reloads > before; });
    press("Escape", [&] { return !window->isVisible(); });
}

// Ctrl+F opens the search bar, "?" (by its character) shows and hides the
// cheat sheet, L asks for a like; while the product tour runs no key works.
TEST_F(TimelineKeysTest, SearchCheatSheetLikeAndTourKeys) {
    int likes = 0;
    bool tour = false;
    int tourAsked = 0;
    const auto base = customize;
    customize = [&, base](MnemixModeServices& services) {
        base(services);
        services.cheatSheet = [](QWidget* view) {
            auto* sheet = new QLabel("Keyboard shortcuts", view);
            sheet->setObjectName("cheatSheet");
            return sheet;
        };
        services.likeFrame = [&] { ++likes; };
        services.tourRunning = [&] {
            ++tourAsked;
            return tour;
        };
    };
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    const auto sheet = [&] { return child("cheatSheet"); };
    press("question", [&] { return sheet() && sheet()->isVisible(); });
    uitest::shot(*window, "TimelineKeysTest/cheat-sheet");
    press("question", [&] { return sheet()->isHidden(); });
    press("l", [&] { return likes == 1; });

    // The tour holds the keys: H is asked about and left alone.
    tour = true;
    const int asked = tourAsked;
    uitest::key("h");
    ASSERT_TRUE(testsupport::spinUntil([&] { return tourAsked > asked; }));
    EXPECT_TRUE(child("slider")->isVisible());
    tour = false;

    press("ctrl+f", [&] { return child("searchController")->isVisible(); });
    uitest::shot(*window, "TimelineKeysTest/search-bar");
}

}  // namespace

namespace {

// The context menu, opened with the right button: four items, once, enabled
// only on a shown frame; Copy Frame puts only a PNG of the player's picture
// on the clipboard, Copy Timestamp the frame's seconds.
TEST_F(TimelineKeysTest, ContextMenuCopiesTheShownFrame) {
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    uitest::screenShot("TimelineKeysTest/context-menu");
    EXPECT_EQ(titles(menu), "Like, Tag\u2026, Copy Timestamp, Copy Frame");
    menu->hide();
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu), "Like, Tag\u2026, Copy Timestamp, Copy Frame")
        << "the second opening adds nothing";

    QApplication::clipboard()->clear();
    chooseItem(menu, 3);
    const QImage shown = *controller->framePlayer()->getImage();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        return data && data->hasFormat("image/png");
    })) << (QApplication::clipboard()->mimeData()
                ? QApplication::clipboard()->mimeData()->formats().join(", ").toStdString()
                : "no data");
    const QMimeData* data = QApplication::clipboard()->mimeData();
    QStringList formats = data->formats();
    formats.removeAll("TARGETS");
    formats.removeAll("MULTIPLE");
    formats.removeAll("TIMESTAMP");
    EXPECT_EQ(formats, QStringList{"image/png"}) << formats.join(", ").toStdString();
    EXPECT_EQ(QImage::fromData(data->data("image/png"), "PNG").convertToFormat(QImage::Format_RGB32), shown);

    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    chooseItem(menu, 2);
    const std::int64_t frame = *controller->framePlayer()->currentFrame();
    ASSERT_TRUE(testsupport::spinUntil([&] { return QApplication::clipboard()->text().contains('.'); }));
    bool ok = false;
    const double seconds = QApplication::clipboard()->text().toDouble(&ok);
    EXPECT_TRUE(ok) << QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(static_cast<std::int64_t>(std::llround(seconds * 600.0)), frame);

    // Without a shown frame the items are there but off.
    controller->framePlayer()->setAllFrames({});
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu), "Like (off), Tag\u2026 (off), Copy Timestamp (off), Copy Frame (off)");
    menu->hide();
}

// The extensions' frame functions follow the four items, once however often
// the menu opens; a chosen one sends the shown frame's position to its
// extension, found again by the item's tag, and nothing when the list
// shrank under the open menu.
TEST_F(TimelineKeysTest, ContextMenuOffersTheExtensionsFrameFunctions) {
    std::vector<FrameExtension> extensions{{"ext.a", {{"Summarise", "summarise"}}},
                                           {"ext.b", {{"One", "one"}, {"Two", "two"}, {"Three", "three"}}}};
    std::vector<std::tuple<std::string, std::string, QByteArray>> sent;
    const auto base = customize;
    customize = [&, base](MnemixModeServices& services) {
        base(services);
        services.frameExtensions = [&] { return extensions; };
        services.sendToExtension = [&](const std::string& id, const std::string& event,
                                       const QByteArray& data) { sent.emplace_back(id, event, data); };
    };
    ASSERT_NO_FATAL_FAILURE(openOnFrames());
    const std::string all = "Like, Tag\u2026, Copy Timestamp, Copy Frame, Summarise, One, Two, Three";
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu), all);
    uitest::screenShot("TimelineKeysTest/context-menu-extensions");
    menu->hide();
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(titles(menu), all) << "the second opening adds nothing";
    EXPECT_EQ(menu->actions()[7]->data().toInt(), 1002);
    extensions[1].functions.pop_back();
    chooseItem(menu, 7);
    EXPECT_TRUE(sent.empty()) << "the third function of the second extension is gone";

    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    chooseItem(menu, 6);
    ASSERT_EQ(sent.size(), 1u);
    const auto& [id, event, data] = sent.front();
    EXPECT_EQ(id, "ext.b");
    EXPECT_EQ(event, "two");
    const std::int64_t frame = *controller->framePlayer()->currentFrame();
    const QJsonObject json = QJsonDocument::fromJson(data).object();
    EXPECT_EQ(json.value("position").toInteger(), frame);
    EXPECT_DOUBLE_EQ(json.value("timestamp").toDouble(), static_cast<double>(frame) / 600.0);
}

}  // namespace

namespace {

// Another app taking the user closes a full-screen timeline after 0.5 s,
// unless this one comes back first; a timeline in a window stays.
TEST_F(TimelineKeysTest, LosingTheUserClosesAFullScreenTimeline) {
    makeController();
    ASSERT_TRUE(launchAndWait(false));
    ASSERT_TRUE(controller->isFullscreen());
    controller->appDidResignActive();
    timers.advance(0.4);
    controller->appWillBecomeActive();
    timers.advance(1);
    EXPECT_TRUE(window->isVisible()) << "back within 0.5 s: stays open";
    controller->appDidResignActive();
    timers.advance(0.5);
    EXPECT_FALSE(window->isVisible());

    ASSERT_TRUE(launchAndWait(true));
    controller->appDidResignActive();
    timers.advance(1);
    EXPECT_TRUE(window->isVisible()) << "a timeline in a window stays";

    // The tour opens the full-screen timeline without the focus, just after
    // hiding a window: the loss that follows, before the launch or after
    // it, is not the user leaving this timeline.
    controller->quit();
    controller->appDidResignActive();
    bool launched = false;
    QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidLaunch, [&] { launched = true; });
    controller->launch(false, MnemixMode::regular(), false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return launched; }, testsupport::hangGuard));
    timers.advance(1);
    EXPECT_TRUE(window->isVisible()) << "a loss from before the launch";
    controller->appDidResignActive();
    timers.advance(1);
    EXPECT_TRUE(window->isVisible()) << "a loss reported after the launch";
    // Once the user came to it, leaving closes it.
    controller->appWillBecomeActive();
    controller->appDidResignActive();
    timers.advance(0.5);
    EXPECT_FALSE(window->isVisible()) << "the user left it";
}

}  // namespace

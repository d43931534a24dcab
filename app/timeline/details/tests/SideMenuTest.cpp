// test-labels: display
// The timeline's side menu opened from its button with the X server's
// pointer: its rows, the two switches that keep it open, the cheat sheet,
// deleting the shown frame and the separators that cannot be chosen.

#include <gtest/gtest.h>

#include "../../controller/tests/ControllerFixture.h"
#include "timeline/details/SideMenu.h"
#include "ui/Buttons.h"

namespace {

using namespace controllertest;

class SideMenuTest : public MnemixModeControllerTest {
protected:
    void SetUp() override {
        MnemixModeControllerTest::SetUp();
        customize = [this](MnemixModeServices& services) {
            services.player.makeDisplay = acceptingDisplays();
            services.player.clock = [] { return 0.0; };
            services.settingsMenu = [this](QWidget* frame) {
                SideMenuServices s;
                s.openSettings = [this] { ++settingsOpened; };
                s.quitApp = [this] { ++quits; };
                return new MnemixSettingsController(*controller, *config, s, frame);
            };
            services.cheatSheet = makeCheatSheet;
        };
        recordFrames(10);
        makeController();
        ASSERT_TRUE(launchAndWait(true));
        window->resize(1200, 800);
        ASSERT_TRUE(testsupport::spinUntil([&] { return window->isVisible(); }));
    }

    MnemixSettingsController* openMenu() {
        auto* button = child("settingsButton");
        EXPECT_TRUE(button);
        if (!button) return nullptr;
        uitest::click(*button);
        MnemixSettingsController* menu = nullptr;
        testsupport::spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = w->findChild<MnemixSettingsController*>(); m && m->isVisible()) menu = m;
            return menu != nullptr;
        });
        return menu;
    }

    void shot(QWidget& w, const std::string& name) {
        testsupport::spin(300);
        uitest::shot(w.grab().toImage(), "SideMenuTest/" + name);
    }

    int settingsOpened = 0;
    int quits = 0;
};

TEST_F(SideMenuTest, RowsInTheirOrderWithHintsAndIcons) {
    MnemixSettingsController* menu = openMenu();
    ASSERT_TRUE(menu);
    struct Row {
        const char* label;
        const char* hint;
        const char* icon;
    };
    const Row rows[] = {
        {"Simple timeline", "", "tags_uncompleted"},
        {"Frame info", "Ctrl+I", "tags_uncompleted"},
        {"Like frame", "L", "heart"},
        {"Hide controls", "H", "settings_hide"},
        {"Shortcuts", "?", "settings_shortcuts"},
        {"Full screen", "Ctrl+Return", "settings_fullscreen"},
        {nullptr, nullptr, nullptr},
        {"Load latest frames", "return", ""},
        {nullptr, nullptr, nullptr},
        {"Delete this frame", "Ctrl+Backspace", ""},
        {nullptr, nullptr, nullptr},
        {"Settings", "", "settings_settings_icon1"},
        {"Quit Pilvar", "", "settings_quit"},
    };
    ASSERT_EQ(menu->menuItems().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SideMenuRow* row = menu->menuItems()[i];
        EXPECT_EQ(row->isSeparator(), rows[i].label == nullptr) << i;
        EXPECT_EQ(row->height(), rows[i].label ? 28 : 18) << i;
        if (!rows[i].label) continue;
        EXPECT_EQ(row->labelText(), QString::fromUtf8(rows[i].label)) << i;
        EXPECT_EQ(row->hintText(), QString::fromUtf8(rows[i].hint)) << i;
        EXPECT_EQ(row->iconName(), QString::fromUtf8(rows[i].icon)) << i;
        // Every label whole, clear of its hint.
        const QLabel* label = row->label();
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << i;
        if (!row->hint()->isHidden()) {
            EXPECT_LT(label->geometry().right(), row->hint()->geometry().left()) << i;
            EXPECT_GE(row->hint()->width(), row->hint()->fontMetrics().horizontalAdvance(row->hintText()))
                << i;
        }
    }
    EXPECT_EQ(menu->playImage(), "T52MnemixPlay");
    menu->setSpeed(mnemix::PlayerSpeed::play);
    EXPECT_EQ(menu->playImage(), "T52MnemixPause");
    shot(*menu, "side-menu");
}

TEST_F(SideMenuTest, SwitchesFlipAndKeepTheMenuOpenOtherRowsCloseIt) {
    MnemixSettingsController* menu = openMenu();
    ASSERT_TRUE(menu);
    QPointer<MnemixSettingsController> alive = menu;
    SideMenuRow* simple = menu->menuItems()[0];
    uitest::click(*simple);
    ASSERT_TRUE(testsupport::spinUntil([&] { return config->simplifiedTimeline(); }));
    EXPECT_EQ(simple->iconName(), "tags_selected");
    uitest::click(*simple);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !config->simplifiedTimeline(); }));
    EXPECT_EQ(simple->iconName(), "tags_uncompleted");
    EXPECT_TRUE(controller->settingsPopupShown());
    uitest::click(*menu->menuItems()[1]);
    ASSERT_TRUE(testsupport::spinUntil([&] { return config->showFrameInfo(); }));
    EXPECT_EQ(menu->menuItems()[1]->iconName(), "tags_selected");

    // A separator cannot be chosen: the menu stays.
    uitest::click(*menu->menuItems()[6]);
    testsupport::spin(300);
    EXPECT_TRUE(controller->settingsPopupShown());

    uitest::click(*menu->menuItems()[11]);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->settingsPopupShown(); }));
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(SideMenuTest, ShortcutsRowShowsTheCheatSheetAndItsButtonHidesIt) {
    MnemixSettingsController* menu = openMenu();
    ASSERT_TRUE(menu);
    uitest::click(*menu->menuItems()[4]);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return child("cheatSheet") && child("cheatSheet")->isVisible(); }));
    EXPECT_FALSE(controller->settingsPopupShown());
    auto* sheet = static_cast<CheatSheetController*>(child("cheatSheet"));
    EXPECT_EQ(sheet->closeButton->size(), QSize(27, 27));
    EXPECT_EQ(sheet->closeButton->geometry().topRight(), QPoint(sheet->width() - 16 - 1, 16));
    testsupport::spin(300);
    uitest::shot(*window, "SideMenuTest/cheat-sheet");
    // The pointer over it shows the hovered image, away the plain one.
    EXPECT_EQ(sheet->closeButton->tag(), 0);
    uitest::pointerInto(*sheet->closeButton, sheet->closeButton->rect().center());
    EXPECT_TRUE(testsupport::spinUntil([&] { return sheet->closeButton->tag() == 1; }));
    uitest::pointerAway();
    EXPECT_TRUE(testsupport::spinUntil([&] { return sheet->closeButton->tag() == 0; }));
    uitest::click(*sheet->closeButton);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !sheet->isVisible(); }));
}

TEST_F(SideMenuTest, DeleteRowRemovesTheShownFrameFromPlayerAndReader) {
    mnemix::FramePlayer* player = controller->framePlayer();
    ASSERT_TRUE(player);
    const auto shown = player->currentFrame();
    ASSERT_TRUE(shown);
    MnemixSettingsController* menu = openMenu();
    ASSERT_TRUE(menu);
    uitest::click(*menu->menuItems()[9]);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->settingsPopupShown(); }));
    const auto& frames = player->allFrames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), *shown), 0);
    EXPECT_EQ(reader->currentResult().deletedFrames.count(*shown), 1u);
    EXPECT_EQ(quits, 0);
}

}  // namespace

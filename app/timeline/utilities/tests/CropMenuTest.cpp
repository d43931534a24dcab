// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "../../../ui/tests/UiTestSupport.h"
#include "NamedChild.h"
#include "timeline/utilities/CropMenuController.h"
#include "ui/Popover.h"
#include "ui/Theme.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

// The crop editor as the menu sees it.
struct RecordingEditor : QObject, CropMenuControllerDelegate {
    std::vector<std::pair<std::string, CropMenuController*>> choices;
    // Whether the menu was already off screen when the editor heard of it.
    std::vector<bool> menuClosedFirst;

    void cropMenuDidChooseCopyLink(CropMenuController* menu) override { note("copyLink", menu); }
    void cropMenuDidChooseAnnotate(CropMenuController* menu) override { note("annotate", menu); }
    void note(const char* choice, CropMenuController* menu) {
        choices.emplace_back(choice, menu);
        menuClosedFirst.push_back(!isVisibleOnScreen(menu));
    }
};

// The crop menu's own popups that are on screen.
int cropMenusOnScreen() {
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<CropMenuController*>()) ++count;
    return count;
}

// Waits in a running event loop: only there do objects let go from the
// test body itself (not from an event) get deleted.
bool waitInLoop(const std::function<bool()>& condition) {
    testsupport::spin(testsupport::hangGuardMs, condition);
    return condition();
}

bool noCurrentPopover() {
    return !CropMenuController::currentPopover();
}

class CropMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::pointerAway();
        editor = uitest::window({500, 300}, {300, 200});
        actionButton = new QPushButton("...", editor.get());
        actionButton->setGeometry(220, 60, 40, 28);
        ASSERT_TRUE(uitest::showAndWait(*editor));
    }
    void TearDown() override {
        if (auto* popover = CropMenuController::currentPopover()) popover->setPresented(false);
        waitInLoop(noCurrentPopover);
        uitest::pointerAway();
    }

    // The menu, as the editor's action button opens it.
    QPointer<CropMenuController> open() {
        QPointer<CropMenuController> menu = CropMenuController::showRelativeTo(actionButton);
        if (menu)
            spinUntil([&] {
                return menu && menu->window()->windowHandle() && menu->window()->windowHandle()->isExposed();
            });
        return menu;
    }

    std::unique_ptr<QWidget> editor;
    QPushButton* actionButton = nullptr;
};

TEST_F(CropMenuTest, OpensBelowTheButtonWithRoomAroundItAndOnlyOnce) {
    QPointer<CropMenuController> first = open();
    ASSERT_TRUE(first);
    ASSERT_TRUE(isVisibleOnScreen(first));
    NonDetachablePopover* popover = CropMenuController::currentPopover();
    ASSERT_TRUE(popover);
    const QRect button(actionButton->mapToGlobal(QPoint(0, 0)), actionButton->size());
    EXPECT_EQ(popover->anchorRect(), button.adjusted(-8, -8, 8, 8));
    EXPECT_GT(first->window()->frameGeometry().top(), popover->anchorRect().bottom());
    EXPECT_EQ(appearanceOf(first->window()), Appearance::dark);
    uitest::shot(*first->window(), "CropMenuTest/menu");
    uitest::screenShot("CropMenuTest/menu_at_the_button");

    QPointer<CropMenuController> second = open();
    ASSERT_TRUE(second);
    EXPECT_TRUE(isVisibleOnScreen(second));
    EXPECT_FALSE(isVisibleOnScreen(first));
    EXPECT_EQ(cropMenusOnScreen(), 1);
    EXPECT_NE(CropMenuController::currentPopover(), popover);
    // The closed one's popover and menu go; the shown one's stay.
    EXPECT_TRUE(spinUntil([&] { return !first; }));
    EXPECT_TRUE(second);
}

TEST_F(CropMenuTest, NearTheScreenBottomItOpensAbove) {
    editor->move(300, 1080 - 140);
    ASSERT_TRUE(spinUntil([&] { return editor->geometry().top() > 900; }));
    QPointer<CropMenuController> menu = open();
    ASSERT_TRUE(menu);
    EXPECT_LT(menu->window()->frameGeometry().bottom(),
              CropMenuController::currentPopover()->anchorRect().top());
}

TEST_F(CropMenuTest, AChoiceClosesTheMenuThenReachesTheEditorWhileItLives) {
    struct Case {
        const char* name;
        bool copyLink;
        bool editorGone;
    };
    const Case cases[] = {
        {"copy link", true, false},
        {"annotate", false, false},
        {"copy link after the editor went", true, true},
        {"annotate after the editor went", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEditor recorder;
        auto lifetime = std::make_unique<QObject>();
        QPointer<CropMenuController> menu = open();
        ASSERT_TRUE(menu);
        menu->setDelegate(&recorder, lifetime.get());
        if (c.editorGone) lifetime.reset();
        CropMenuController* shown = menu;
        uitest::click(c.copyLink ? *testsupport::namedChild<QPushButton>(menu, "copyLinkButton")
                                 : *testsupport::namedChild<QPushButton>(menu, "annotateButton"));
        ASSERT_TRUE(spinUntil([&] { return cropMenusOnScreen() == 0; }));
        ASSERT_TRUE(spinUntil(noCurrentPopover));
        if (c.editorGone) {
            EXPECT_TRUE(recorder.choices.empty());
        } else {
            ASSERT_EQ(recorder.choices.size(), 1u);
            EXPECT_EQ(recorder.choices[0].first, c.copyLink ? "copyLink" : "annotate");
            EXPECT_EQ(recorder.choices[0].second, shown);
            EXPECT_EQ(recorder.menuClosedFirst, std::vector<bool>{true});
        }
    }
}

TEST_F(CropMenuTest, AClickElsewhereClosesItAndTellsNobody) {
    RecordingEditor recorder;
    QPointer<CropMenuController> menu = open();
    ASSERT_TRUE(menu);
    menu->setDelegate(&recorder, &recorder);
    uitest::click(*editor, {20, 280});
    ASSERT_TRUE(spinUntil([&] { return !menu; }));
    EXPECT_FALSE(CropMenuController::currentPopover());
    EXPECT_TRUE(recorder.choices.empty());
}

// A button that is not on screen has nowhere to show the menu: it is asked
// for, but never on screen.
TEST_F(CropMenuTest, AHiddenButtonShowsNoMenu) {
    actionButton->hide();
    EXPECT_FALSE(CropMenuController::showRelativeTo(actionButton));
    EXPECT_FALSE(CropMenuController::showRelativeTo(nullptr));
    EXPECT_TRUE(waitInLoop(noCurrentPopover));
    EXPECT_EQ(cropMenusOnScreen(), 0);
}

}  // namespace

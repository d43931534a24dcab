// test-labels: display
// The radial popup: its hit test against points worked out from the items'
// turns, its key table, its placement near the screen's edges, and the
// shown panel driven by real keys and pointer moves.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "tags/arc/ArcPopup.h"
#include "ui/WindowHelpers.h"

using namespace std::chrono_literals;
using tavrinox::ArcPopup;
using tavrinox::ArcPopupController;
using testsupport::xdotool;

namespace {

constexpr double pi = std::numbers::pi;
// Six items: 40.5° in all, 85 % of it spread over five steps.
constexpr double sweep = 6 * 3 * pi / 80;
constexpr double spread = 0.85 * sweep;
constexpr double step = spread / 5;

double itemAngle(int i) {
    return spread / 2 - i * step;
}

// A point at `radius` from the arc's centre (−230, 220), `angle`
// anticlockwise from the x axis, in the view's y-down coordinates.
QPointF onArc(double radius, double angle) {
    return {-230 + radius * std::cos(angle), 220 - radius * std::sin(angle)};
}

struct Chosen : tavrinox::ArcControllerDelegate {
    std::vector<int> indexes;
    void didChooseItem(int index) override { indexes.push_back(index); }
};

}  // namespace

TEST(ArcPopupLayout, ItemsTurnAboutTheArcCentreAndTheHitTestFollowsThem) {
    ArcPopupController controller;
    ASSERT_EQ(controller.layers.size(), 6u);
    const double expectedDegrees[] = {17.2125, 10.3275, 3.4425, -3.4425, -10.3275, -17.2125};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(controller.layers[i].rotation * 180 / pi, expectedDegrees[i], 1e-9) << i;
        EXPECT_EQ(controller.layers[i].digit, QString::number(i + 1));
    }
    EXPECT_EQ(controller.items[0].label, "Tag");
    EXPECT_EQ(controller.items[5].label, "Purchase");
    EXPECT_EQ(controller.selectedIndex, 0);
    EXPECT_TRUE(controller.layers[0].isSelected);

    struct Case {
        const char* what;
        QPointF point;
        std::optional<int> index;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 6; ++i) {
        // The key band, the middle and the outer rim of each item.
        cases.push_back({"badge", onArc(300, itemAngle(i)), i});
        cases.push_back({"label", onArc(400, itemAngle(i)), i});
        cases.push_back({"outer rim", onArc(459, itemAngle(i)), i});
        // 11 points off the item's axis is still inside its 24-point height.
        const double off = std::asin(11.0 / 400);
        cases.push_back({"edge of the item", onArc(400, itemAngle(i) + off), i});
        cases.push_back({"inside the centre", onArc(275, itemAngle(i)), std::nullopt});
        cases.push_back({"past the rim", onArc(462, itemAngle(i)), std::nullopt});
    }
    for (int i = 0; i < 5; ++i)
        cases.push_back({"gap between two items", onArc(420, itemAngle(i) - step / 2), std::nullopt});
    cases.push_back({"above the first", onArc(400, itemAngle(0) + step), std::nullopt});
    cases.push_back({"view's corner", QPointF(2, 2), std::nullopt});
    for (const Case& c : cases)
        EXPECT_EQ(controller.itemIndex(c.point), c.index)
            << c.what << " at " << c.point.x() << "," << c.point.y();
}

TEST(ArcPopupLayout, KeyTable) {
    using tavrinox::arcKeyEffect;
    const auto none = Qt::NoModifier;
    const auto pad = Qt::KeypadModifier;
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        int selected;
        bool consumed;
        int after;
        bool choose;
    };
    const Case cases[] = {
        {"down moves on", Qt::Key_Down, none, 2, true, 3, false},
        {"down on the last wraps to the first", Qt::Key_Down, none, 5, true, 0, false},
        {"up on the first wraps to the last", Qt::Key_Up, none, 0, true, 5, false},
        {"keypad arrows are arrows", Qt::Key_Up, pad, 3, true, 2, false},
        {"arrows with nothing selected", Qt::Key_Down, none, -1, true, -1, false},
        {"shift-down passes", Qt::Key_Down, Qt::ShiftModifier, 2, false, 2, false},
        {"main-row 1", Qt::Key_1, none, 3, true, 0, true},
        {"main-row 3", Qt::Key_3, none, 0, true, 2, true},
        {"main-row 6", Qt::Key_6, none, 0, true, 5, true},
        {"main-row 7 passes", Qt::Key_7, none, 0, false, 0, false},
        {"main-row 9 passes", Qt::Key_9, none, 0, false, 0, false},
        {"keypad 1", Qt::Key_1, pad, 4, true, 0, true},
        {"keypad 6", Qt::Key_6, pad, 0, true, 5, true},
        {"keypad 7 passes", Qt::Key_7, pad, 0, false, 0, false},
        {"keypad 0 passes", Qt::Key_0, pad, 0, false, 0, false},
        {"ctrl-1 passes", Qt::Key_1, Qt::ControlModifier, 0, false, 0, false},
        {"meta-2 passes", Qt::Key_2, Qt::MetaModifier, 0, false, 0, false},
        {"alt-3 passes", Qt::Key_3, Qt::AltModifier, 0, false, 0, false},
        {"return chooses the selection", Qt::Key_Return, none, 4, true, 4, true},
        {"return without a selection passes", Qt::Key_Return, none, -1, false, -1, false},
        {"ctrl-return passes", Qt::Key_Return, Qt::ControlModifier, 4, false, 4, false},
        {"keypad enter passes", Qt::Key_Enter, pad, 4, false, 4, false},
        {"a letter passes", Qt::Key_A, none, 1, false, 1, false},
        {"escape passes", Qt::Key_Escape, none, 1, false, 1, false},
    };
    for (const Case& c : cases) {
        const auto effect = arcKeyEffect(c.key, c.modifiers, c.selected, 6);
        EXPECT_EQ(effect.consumed, c.consumed) << c.what;
        EXPECT_EQ(effect.selectedIndex, c.after) << c.what;
        EXPECT_EQ(effect.choose, c.choose) << c.what;
    }
}

TEST(ArcPopupLayout, PlacementKeepsThePanelOnTheScreen) {
    using tavrinox::arcPopupOrigin;
    const QSizeF panel(240, 440);
    // One screen of 1280 x 1024 at the origin, y down; the desktop's y-up 0
    // is its bottom edge.
    const QRectF screen(0, 0, 1280, 1024);
    struct Case {
        const char* what;
        QRectF selection;
        QPointF origin;
    };
    const Case cases[] = {
        {"right of the selection, centred on it", {100, 300, 200, 200}, {300, 180}},
        {"flush with the right edge", {900, 300, 200, 200}, {1040, 180}},
        {"selection reaching the right edge", {1100, 300, 180, 200}, {1040, 180}},
        {"near the bottom: bottom edge on the desktop's bottom", {100, 900, 200, 100}, {300, 584}},
        {"near the top: top on the screen's top", {100, 0, 200, 100}, {300, 0}},
        {"selection left of the screen: x at 0", {-300, 300, 200, 200}, {0, 180}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(arcPopupOrigin(c.selection, screen, panel, 1024), c.origin) << c.what;
    // A second screen right of the main one and taller: its own right edge,
    // but the bottom still kept above the desktop's y-up 0.
    const QRectF second(1280, -200, 1000, 1400);
    EXPECT_EQ(arcPopupOrigin({2100, 1000, 100, 100}, second, panel, 1024), QPointF(2040, 584));
    EXPECT_EQ(arcPopupOrigin({1400, -200, 100, 40}, second, panel, 1024), QPointF(1500, -200));
}

class ArcPopupShown : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = QGuiApplication::primaryScreen()->geometry();
        anchor_.setWindowFlag(Qt::FramelessWindowHint);
        anchor_.setStyleSheet("background: rgb(200, 210, 225);");
        anchor_.setGeometry(screen_);
        anchor_.show();
        ASSERT_TRUE(testsupport::spinUntil([&] { return anchor_.isVisible(); }, testsupport::hangGuard));
        testsupport::spin(200);
    }

    ArcPopup* open(const QRectF& selection) {
        popup_ = std::make_unique<ArcPopup>();
        popup_->contentViewController()->delegate = &chosen_;
        popup_->show(&anchor_, selection);
        EXPECT_TRUE(testsupport::spinUntil([&] { return popup_->isVisible() && popup_->isActiveWindow(); },
                                           testsupport::hangGuard));
        testsupport::spin(200);
        return popup_.get();
    }

    void key(const char* name) {
        ASSERT_TRUE(xdotool({"key", name}));
        testsupport::spin(150);
    }

    // Input reaches the app a little later on a loaded machine.
    static void settle(const std::function<bool()>& done) {
        testsupport::spinUntil(done, testsupport::hangGuard);
    }

    void moveTo(QPointF inView) {
        const QPoint global = popup_->contentViewController()->mapToGlobal(inView.toPoint());
        ASSERT_TRUE(xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())}));
        ASSERT_TRUE(testsupport::spinUntil([&] { return QCursor::pos() == global; }, testsupport::hangGuard));
        testsupport::spin(100);
    }

    QRect screen_;
    QWidget anchor_;
    Chosen chosen_;
    std::unique_ptr<ArcPopup> popup_;
};

TEST_F(ArcPopupShown, SitsBesideTheSelectionAndStaysInsideTheScreen) {
    ArcPopup* popup = open(QRectF(200, 300, 300, 200));
    EXPECT_EQ(popup->geometry(), QRect(anchor_.mapToGlobal(QPoint(500, 180)), QSize(240, 440)));
    EXPECT_EQ(tavrinox::windowLevel(popup), ArcPopup::level);
    testsupport::saveScreenshot(*popup, "ArcPopupTest/popup");
    testsupport::saveScreenScreenshot("ArcPopupTest/popup-beside-selection");
    popup->close();
    // Near the right and bottom edges: flush with the right edge, its
    // bottom on the screen's bottom.
    const QPoint nearCorner = anchor_.mapFromGlobal(QPoint(screen_.right() - 150, screen_.bottom() - 60));
    popup = open(QRectF(nearCorner, QSizeF(100, 40)));
    EXPECT_EQ(popup->geometry(), QRect(screen_.width() - 240, screen_.height() - 440, 240, 440));
    testsupport::saveScreenScreenshot("ArcPopupTest/popup-at-bottom-right");
}

TEST_F(ArcPopupShown, RealKeysMoveWrapAndChoose) {
    ArcPopup* popup = open(QRectF(100, 300, 200, 200));
    ArcPopupController* c = popup->contentViewController();
    key("Up");
    settle([&] { return c->selectedIndex == 5; });
    EXPECT_EQ(c->selectedIndex, 5) << "up from the first wraps to Purchase";
    EXPECT_TRUE(c->layers[5].isSelected);
    EXPECT_FALSE(c->layers[0].isSelected);
    key("Down");
    settle([&] { return c->selectedIndex == 0; });
    EXPECT_EQ(c->selectedIndex, 0) << "down from the last wraps to Tag";
    key("Down");
    key("Down");
    settle([&] { return c->selectedIndex == 2; });
    EXPECT_EQ(c->selectedIndex, 2);
    testsupport::spin(200);
    testsupport::saveScreenshot(*popup, "ArcPopupTest/third-highlighted");
    key("7");
    key("ctrl+1");
    EXPECT_TRUE(chosen_.indexes.empty()) << "7 and Ctrl-1 pass through";
    EXPECT_EQ(c->selectedIndex, 2);
    key("Return");
    key("5");
    settle([&] { return chosen_.indexes.size() == 2; });
    EXPECT_EQ(chosen_.indexes, (std::vector<int>{2, 4}));
    EXPECT_EQ(c->selectedIndex, 4);
    // The keypad's digits pick as the main row's do; its 7 passes.
    key("KP_2");
    key("KP_7");
    settle([&] { return chosen_.indexes.size() == 3; });
    EXPECT_EQ(chosen_.indexes, (std::vector<int>{2, 4, 1}));
}

TEST_F(ArcPopupShown, PointerHighlightsKeepsItOverAGapAndClickChooses) {
    ArcPopup* popup = open(QRectF(100, 300, 200, 200));
    ArcPopupController* c = popup->contentViewController();
    moveTo(onArc(400, itemAngle(3)));
    settle([&] { return c->selectedIndex == 3; });
    EXPECT_EQ(c->selectedIndex, 3);
    moveTo(onArc(420, itemAngle(3) - step / 2));
    EXPECT_EQ(c->selectedIndex, 3) << "the gap keeps the last highlight";
    EXPECT_TRUE(chosen_.indexes.empty());
    moveTo(onArc(400, itemAngle(1)));
    settle([&] { return c->selectedIndex == 1; });
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !chosen_.indexes.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(chosen_.indexes, std::vector<int>{1});
    EXPECT_EQ(c->selectedIndex, 1);
    // A click over a gap chooses nothing.
    moveTo(onArc(420, itemAngle(4) - step / 2));
    ASSERT_TRUE(xdotool({"click", "1"}));
    testsupport::spin(200);
    EXPECT_EQ(chosen_.indexes, std::vector<int>{1});
}

TEST_F(ArcPopupShown, KeysPassWhileThePopupIsHidden) {
    ArcPopup* popup = open(QRectF(100, 300, 200, 200));
    popup->hide();
    anchor_.activateWindow();
    ASSERT_TRUE(testsupport::spinUntil([&] { return anchor_.isActiveWindow(); }, testsupport::hangGuard));
    key("3");
    EXPECT_TRUE(chosen_.indexes.empty());
    EXPECT_EQ(popup->contentViewController()->selectedIndex, 0);
}

TEST_F(ArcPopupShown, WithoutAShownViewItIsCentredAndWithoutADelegateAChoiceOnlyMoves) {
    QWidget unshown;
    ArcPopup popup;
    popup.show(&unshown, QRectF(10, 10, 50, 50));
    ASSERT_TRUE(testsupport::spinUntil([&] { return popup.isVisible() && popup.isActiveWindow(); },
                                       testsupport::hangGuard));
    EXPECT_EQ(popup.geometry(), QRect(screen_.x() + (screen_.width() - 240) / 2,
                                      screen_.y() + (screen_.height() - 440) / 2, 240, 440));
    testsupport::spin(150);
    key("4");
    settle([&] { return popup.contentViewController()->selectedIndex == 3; });
    EXPECT_EQ(popup.contentViewController()->selectedIndex, 3);
    key("Return");
    EXPECT_EQ(popup.contentViewController()->selectedIndex, 3);
    EXPECT_TRUE(chosen_.indexes.empty());
}

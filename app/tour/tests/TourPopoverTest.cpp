// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "tests/support/EventLoop.h"
#include "tests/support/NamedChild.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "tour/StepTourViewController.h"
#include "tour/TourContactPoint.h"
#include "tour/TourStep.h"
#include "ui/Buttons.h"

namespace {

using namespace std::chrono_literals;
using tavrinox::StepTourViewController;
using Anchor = StepTourViewController::Anchor;

TEST(StepTourPopover, AnchorConstantsAtWidth400) {
    struct Case {
        Anchor anchor;
        double left, top, bottom;
        std::optional<double> pointTop, pointRight, pointBottom;
    };
    const Case cases[] = {
        {Anchor::none, 0, 22, 22, std::nullopt, std::nullopt, std::nullopt},
        {Anchor::topCenter, 0, 45, 0, 0.0, 156.0, std::nullopt},
        {Anchor::bottomRight, 0, 0, 45, std::nullopt, 58.0, 0.0},
        {Anchor::bottomCenter, 0, 0, 45, std::nullopt, 156.0, 0.0},
        {Anchor::topLeft, 0, 45, 0, 0.0, 204.0, std::nullopt},
        {Anchor::leftTop, 45, 0, 0, 28.0, 356.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.anchor));
        const auto layout = StepTourViewController::anchorLayout(c.anchor, 400);
        EXPECT_EQ(layout.left, c.left);
        EXPECT_EQ(layout.right, 0);
        EXPECT_EQ(layout.top, c.top);
        EXPECT_EQ(layout.bottom, c.bottom);
        EXPECT_EQ(layout.pointTop, c.pointTop);
        EXPECT_EQ(layout.pointRight, c.pointRight);
        EXPECT_EQ(layout.pointBottom, c.pointBottom);
    }
}

TEST(StepTourPopover, MaskIsTheInsetBodyPlusEachAnchorsPointer) {
    const double w = 300, h = 200;
    // The pointer's points drawn y-up; the view is y-down.
    struct Case {
        Anchor anchor;
        std::vector<QPointF> yUp;
    };
    const Case cases[] = {
        {Anchor::topCenter, {{143, 194}, {148, 199}, {150, 200}, {152, 199}, {157, 194}}},
        {Anchor::bottomRight, {{225, 6}, {220, 1}, {218, 0}, {216, 1}, {211, 6}}},
        {Anchor::bottomCenter, {{143, 6}, {148, 1}, {150, 0}, {152, 1}, {157, 6}}},
        {Anchor::topLeft, {{75, 194}, {80, 199}, {81, 200}, {82, 199}, {87, 194}}},
        {Anchor::leftTop, {{6, 152}, {1, 147}, {0, 145}, {1, 143}, {6, 138}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.anchor));
        const auto points = StepTourViewController::pointerPoints(c.anchor, w, h);
        ASSERT_EQ(points.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(points[i], QPointF(c.yUp[i].x(), h - c.yUp[i].y()));
        const QPainterPath path = StepTourViewController::pointerMaskPath(c.anchor, w, h);
        // The blunt tip reaches the edge; the body is inset by 6.
        const QPointF tip = points[2];
        const QPointF inward = QPointF(w / 2, h / 2) - tip;
        EXPECT_TRUE(path.contains(tip + inward / inward.manhattanLength() * 1.5));
    }
    const QPainterPath none = StepTourViewController::pointerMaskPath(Anchor::none, w, h);
    EXPECT_TRUE(StepTourViewController::pointerPoints(Anchor::none, w, h).empty());
    EXPECT_EQ(none.boundingRect(), QRectF(6, 6, w - 12, h - 12));
    EXPECT_FALSE(none.contains(QPointF(3, 3)));
    EXPECT_TRUE(none.contains(QPointF(7 + 8, 7 + 8)));
}

TEST(TourContactPoint, RedrawsKeepTwoLayers) {
    tavrinox::TourContactPoint point;
    point.resize(48, 48);
    point.bcgColor1 = QColor::fromRgbF(0.251f, 0.82f, 1.0f);
    point.bcgColor2 = QColor::fromRgbF(0.486f, 0.969f, 0.62f);
    point.borderWidth = 12;
    point.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&point, testsupport::hangGuardMs));
    for (int i = 0; i < 10; ++i) point.repaint();
    ASSERT_EQ(point.layers().size(), 2u);
    EXPECT_EQ(point.layers()[0].frame, QRectF(0, 0, 48, 48));
    EXPECT_NEAR(point.layers()[0].start.alphaF(), 0.3, 0.01);
    EXPECT_EQ(point.layers()[1].frame, QRectF(12, 12, 24, 24));
    EXPECT_NEAR(point.layers()[1].end.alphaF(), 1.0, 0.01);
    // Without a ring the disc fills the bounds.
    point.borderWidth = 0;
    point.repaint();
    EXPECT_EQ(point.layers()[1].frame, QRectF(0, 0, 48, 48));
}

class Forwards : public tavrinox::TourStepViewControllerDelegate {
public:
    std::vector<std::string> calls;
    void stepControllerDidSkip(StepTourViewController&) override { calls.push_back("skip"); }
    void stepControllerDidTapNext(StepTourViewController&) override { calls.push_back("next"); }
    void stepControllerDidRequestRestart(StepTourViewController&) override { calls.push_back("restart"); }
};

TEST(StepTourPopover, FadesInAndForwardsItsButtonsAsClicked) {
    QWidget window;
    window.setObjectName("popoverHost");
    window.resize(520, 340);
    auto* popover = new StepTourViewController(&window);
    Forwards forwards;
    popover->delegate = &forwards;
    popover->hintLabel->setText("Task Switching");
    popover->descriptionLabel->setText(
        "Use [Tab] to switch between Pilvar core functions: Ask, Search and Viewer.");
    popover->stepLabel->setText("2 of 11");
    popover->move(40, 20);
    popover->anchor = Anchor::topCenter;
    popover->applyAnchor();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::hangGuardMs));
    // Just shown: still clear, then opaque after half a second.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(popover->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_LT(effect->opacity(), 0.5);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return popover->graphicsEffect() == nullptr; }, testsupport::hangGuard));
    // The counter's pill: its own dark blue-grey, ends rounded to half its
    // height, as the action button's.
    EXPECT_EQ(popover->stepLabelBack->backgroundColor(), QColor::fromRgbF(0.2f, 0.2f, 0.2471f));
    EXPECT_DOUBLE_EQ(popover->stepLabelBack->cornerRadius(), popover->stepLabelBack->height() / 2.0);
    auto* actionBack = testsupport::namedChild<tavrinox::LayerBackedView>(popover, "actionBtnBack");
    EXPECT_DOUBLE_EQ(actionBack->cornerRadius(), actionBack->height() / 2.0);
    auto* marker = testsupport::namedChild<tavrinox::TourContactPoint>(popover, "tourContactPoint");
    ASSERT_NE(marker, nullptr);
    // The marker sits on the pointer's side, above the panel.
    EXPECT_EQ(marker->y(), 0);
    testsupport::saveScreenshot(window, "TourPopoverTest/topCenter");

    testsupport::clickAt(*popover->actionBtn, popover->actionBtn->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return forwards.calls.size() == 1; }));
    testsupport::clickAt(*popover->skipBtn, popover->skipBtn->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return forwards.calls.size() == 2; }));
    EXPECT_EQ(forwards.calls, (std::vector<std::string>{"next", "skip"}));

    // To the bottom: the top marker constraint goes, the margin moves down.
    popover->anchor = Anchor::bottomCenter;
    popover->applyAnchor();
    EXPECT_EQ(marker->y() + marker->height(), popover->height());
    auto* holder = testsupport::namedChild<QWidget>(popover, "contentHolder");
    EXPECT_EQ(holder->y(), 0);
    EXPECT_EQ(popover->height() - holder->geometry().bottom() - 1, 45);
    window.repaint();
    testsupport::saveScreenshot(window, "TourPopoverTest/bottomCenter");
}

}  // namespace

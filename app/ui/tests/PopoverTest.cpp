// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "EventLoop.h"
#include "ScreenEdgeChecks.h"
#include "UiTestSupport.h"
#include "ui/LayerViews.h"
#include "ui/Popover.h"
#include "ui/Theme.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

class PopoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::pointerAway();
        host = uitest::window({500, 400}, {300, 200});
        anchor = new QPushButton("Filter", host.get());
        anchor->setGeometry(200, 180, 100, 30);
        ASSERT_TRUE(uitest::showAndWait(*host));
    }

    NonDetachablePopover::Content content() {
        return [this](QWidget* frame) {
            ++made;
            auto* view = new PopoverContentView(frame);
            view->setFixedSize(180, 90);
            auto* label = new QLabel("Applications", view);
            label->move(12, 10);
            return view;
        };
    }

    std::unique_ptr<QWidget> host;
    QPushButton* anchor = nullptr;
    int made = 0;
};

TEST_F(PopoverTest, AnchoredByItsArrowEdgeAndClosedByAClickOutside) {
    struct Case {
        const char* name;
        std::optional<PopoverEdge> edge;
        std::function<bool(QRect popup, QRect anchor)> placed;
    };
    const Case cases[] = {
        {"top: below the anchor", PopoverEdge::top, [](QRect p, QRect a) { return p.top() > a.bottom(); }},
        {"bottom: above the anchor", PopoverEdge::bottom,
         [](QRect p, QRect a) { return p.bottom() < a.top(); }},
        {"leading: right of it", PopoverEdge::leading, [](QRect p, QRect a) { return p.left() > a.right(); }},
        {"trailing: left of it", PopoverEdge::trailing,
         [](QRect p, QRect a) { return p.right() < a.left(); }},
        {"none with room below: below", std::nullopt, [](QRect p, QRect a) { return p.top() > a.bottom(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NonDetachablePopover popover(anchor, content(), c.edge);
        std::vector<bool> changes;
        QObject::connect(&popover, &NonDetachablePopover::presentedChanged,
                         [&](bool p) { changes.push_back(p); });
        popover.setPresented(true);
        ASSERT_TRUE(popover.popup());
        ASSERT_TRUE(uitest::showAndWait(*popover.popup()));
        const QRect popup = popover.popup()->frameGeometry();
        EXPECT_TRUE(c.placed(popup, popover.anchorRect())) << popup.x() << "," << popup.y();
        // The arrow points at the anchor: its tip is on the anchor's edge.
        EXPECT_TRUE(popup.adjusted(-2, -2, 2, 2).intersects(popover.anchorRect().adjusted(-2, -2, 2, 2)));
        std::string slug = c.name;
        for (char& ch : slug)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        uitest::shot(*popover.popup(), "PopoverTest/" + slug);
        // The arrow is drawn: the middle of its base, on the anchor's side.
        {
            QWidget* frame = popover.popup();
            const int a = NonDetachablePopover::arrowLength;
            QPoint arrowPoint;
            switch (popover.shownArrowEdge()) {
                case PopoverEdge::top:
                    arrowPoint = {frame->width() / 2, a - 2};
                    break;
                case PopoverEdge::bottom:
                    arrowPoint = {frame->width() / 2, frame->height() - a + 1};
                    break;
                case PopoverEdge::leading:
                    arrowPoint = {a - 2, frame->height() / 2};
                    break;
                case PopoverEdge::trailing:
                    arrowPoint = {frame->width() - a + 1, frame->height() / 2};
                    break;
            }
            const QPoint global = frame->mapToGlobal(arrowPoint);
            const QColor shown = QGuiApplication::primaryScreen()
                                     ->grabWindow(0, global.x(), global.y(), 1, 1)
                                     .toImage()
                                     .pixelColor(0, 0);
            EXPECT_TRUE(frame->mask().contains(arrowPoint));
            EXPECT_EQ(shown, popoverBackground()) << shown.name().toStdString();
        }
        uitest::click(*host, {10, 390});
        EXPECT_TRUE(spinUntil([&] { return !popover.isPresented(); }));
        EXPECT_EQ(popover.popup(), nullptr);
        EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    }
}

TEST_F(PopoverTest, NoEdgeNearTheScreenBottomGoesAbove) {
    host->move(300, 1080 - 260);
    ASSERT_TRUE(spinUntil([&] { return host->geometry().top() > 700; }));
    NonDetachablePopover popover(anchor, content());
    popover.setPresented(true);
    ASSERT_TRUE(popover.popup());
    EXPECT_EQ(popover.shownArrowEdge(), PopoverEdge::bottom);
    EXPECT_LT(popover.popup()->geometry().bottom(), popover.anchorRect().top());
    popover.setPresented(false);
    EXPECT_EQ(popover.popup(), nullptr);
}

// At the screen's right edge and bottom right corner the popover and a
// growing menu stay inside the screen.
TEST_F(PopoverTest, StaysInsideTheScreenAtItsEdges) {
    host->hide();
    screenedges::checkEdgesOf(QGuiApplication::primaryScreen()->availableGeometry(), "PopoverTest/edges");
}

// The popover stays where it is anchored: a drag on it does not take it away.
TEST_F(PopoverTest, CannotBeDraggedOffAndEscapeCloses) {
    NonDetachablePopover popover(anchor, content(), PopoverEdge::top);
    popover.setPresented(true);
    ASSERT_TRUE(uitest::showAndWait(*popover.popup()));
    EXPECT_EQ(made, 1);
    const QRect before = popover.popup()->geometry();
    uitest::mouseDown(*popover.popup(), {90, 20});
    uitest::xdotool({"mousemove_relative", "--", "120", "90"});
    testsupport::spin(100);
    uitest::mouseUp();
    testsupport::spin(100);
    ASSERT_TRUE(popover.isPresented());
    EXPECT_EQ(popover.popup()->geometry(), before);
    uitest::key("Escape");
    EXPECT_TRUE(spinUntil([&] { return !popover.isPresented(); }));
    // Made anew at the next showing.
    popover.setPresented(true);
    EXPECT_EQ(made, 2);
    popover.setPresented(false);
}

// On screen only while shown, with content in a window that is visible.
TEST_F(PopoverTest, VisibleOnScreenOnlyWhileItsWindowIsShown) {
    EXPECT_FALSE(isVisibleOnScreen(nullptr));

    NonDetachablePopover popover(anchor, content(), PopoverEdge::top);
    popover.setPresented(true);
    ASSERT_TRUE(uitest::showAndWait(*popover.popup()));
    QPointer<QWidget> shown = popover.popup()->findChild<PopoverContentView*>();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(isVisibleOnScreen(shown));
    popover.setPresented(false);
    EXPECT_FALSE(isVisibleOnScreen(shown)) << "closed: its window is gone from the screen";

    // Shown but in a window that is hidden, and never shown at all.
    auto window = uitest::window({200, 100}, {700, 500});
    auto* inside = new QLabel("content", window.get());
    ASSERT_TRUE(uitest::showAndWait(*window));
    EXPECT_TRUE(isVisibleOnScreen(inside));
    window->hide();
    EXPECT_FALSE(isVisibleOnScreen(inside));
    QLabel neverShown("content");
    EXPECT_FALSE(isVisibleOnScreen(&neverShown));

    // Asked for at an anchor that is not on screen: presented for a moment,
    // with nothing on screen.
    anchor->hide();
    NonDetachablePopover nowhere(anchor, content(), PopoverEdge::top);
    nowhere.setPresented(true);
    EXPECT_TRUE(nowhere.isPresented());
    EXPECT_FALSE(isVisibleOnScreen(nowhere.popup()));
    EXPECT_TRUE(spinUntil([&] { return !nowhere.isPresented(); }));
}

}  // namespace

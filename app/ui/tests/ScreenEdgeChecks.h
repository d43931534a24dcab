#pragma once

// A popover and a menu opened at the right and the bottom edge of one
// screen stay inside that screen, for the one-screen and the two-screen
// display.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <memory>
#include <string>

#include "EventLoop.h"
#include "UiTestSupport.h"
#include "ui/LayerViews.h"
#include "ui/Popover.h"
#include "ui/WindowHelpers.h"

namespace screenedges {

using namespace tavrinox;

inline std::string where(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The popover a real click on a button at `hostAt` opens, checked against
// the screen's area.
inline void checkPopoverAt(QPoint hostAt, const QRect& screen, const std::string& shot) {
    SCOPED_TRACE(shot);
    auto host = uitest::window({220, 60}, hostAt);
    auto* anchor = new QPushButton("Places", host.get());
    anchor->setGeometry(150, 10, 60, 40);
    ASSERT_TRUE(uitest::showAndWait(*host));
    NonDetachablePopover popover(anchor, [](QWidget* frame) {
        auto* view = new PopoverContentView(frame);
        view->setFixedSize(300, 160);
        new QLabel("Applications", view);
        return view;
    });
    QObject::connect(anchor, &QPushButton::clicked, &popover, [&] { popover.setPresented(true); });
    ASSERT_TRUE(testsupport::askUntil([&] { uitest::click(*anchor); },
                                      [&] { return popover.popup() && popover.popup()->isVisible(); }));
    QWidget* frame = popover.popup();
    ASSERT_TRUE(uitest::showAndWait(*frame));
    const QRect placed = frame->frameGeometry();
    EXPECT_TRUE(screen.contains(placed)) << where(placed) << " on " << where(screen);
    // The arrow still points at the anchor: the shape reaches the anchor's
    // middle on the arrow's edge.
    const QRect anchorRect = popover.anchorRect();
    const bool below = popover.shownArrowEdge() == PopoverEdge::top;
    const QPoint tip(anchorRect.center().x() - placed.x(), below ? 3 : placed.height() - 4);
    EXPECT_TRUE(frame->mask().contains(tip)) << "arrow tip at " << tip.x() << "," << tip.y();
    uitest::screenShot(shot);
    popover.setPresented(false);
}

// A menu opened near the screen's right edge that grows while shown (rows
// filled in later) stays inside the screen.
inline void checkGrowingMenuAt(QPoint at, const QRect& screen, const std::string& shot) {
    SCOPED_TRACE(shot);
    QMenu menu;
    menu.addAction("Storage");
    keepOnScreen(&menu);
    menu.popup(at);
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu.isVisible(); }));
    menu.addAction("Clear all locally preserved movie files: calculating a long while");
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu.width() > 300; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return screen.contains(menu.geometry()); }))
        << where(menu.geometry()) << " on " << where(screen);
    testsupport::spin(200);
    uitest::screenShot(shot);
    menu.close();
}

// Right edge, bottom right corner, for the popover and the menu.
inline void checkEdgesOf(const QRect& screen, const std::string& prefix) {
    checkPopoverAt({screen.right() - 230, screen.top() + 200}, screen, prefix + "/popover-right-edge");
    checkPopoverAt({screen.right() - 230, screen.bottom() - 90}, screen, prefix + "/popover-bottom-right");
    checkGrowingMenuAt({screen.right() - 40, screen.top() + 300}, screen, prefix + "/menu-right-edge");
    checkGrowingMenuAt({screen.right() - 40, screen.bottom() - 30}, screen, prefix + "/menu-bottom-right");
}

}  // namespace screenedges

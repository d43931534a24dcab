// test-labels: display
// The menu row under the X server's pointer: lit when the pointer rests on
// it as it appears or as a scroll brings it there, plain once a scroll
// takes it away.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include "EventLoop.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "ui/SettingsCell.h"

namespace tavrinox {
namespace {

TEST(SettingsCellTest, HoverFollowsThePointerThroughScrollsAndReuse) {
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(51, 51, 63));
    palette.setColor(QPalette::WindowText, Qt::white);
    window.setPalette(palette);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&window);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    std::vector<SettingsCell*> cells;
    for (int i = 0; i < 12; ++i) {
        auto* cell = new SettingsCell(column);
        cell->setFixedHeight(28);
        cell->icon()->setText(QString::fromUtf8("\u2699"));
        cell->label()->setText(QStringLiteral("Row %1").arg(i));
        if (i % 3 == 0) {
            cell->hint()->setText(QStringLiteral("Ctrl + %1").arg(i));
            cell->hint()->show();
        }
        layout->addWidget(cell);
        cells.push_back(cell);
    }
    scroll->setWidget(column);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    window.resize(260, 5 * 28);
    window.show();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    for (auto* cell : cells) {
        EXPECT_EQ(cell->leading(), 16);
        EXPECT_EQ(cell->cursor().shape(), Qt::PointingHandCursor);
    }

    // The pointer onto row 2 on the display.
    const QPoint middle = cells[2]->mapToGlobal(QPoint(100, 14));
    ASSERT_TRUE(
        testsupport::xdotool({"mousemove", QString::number(middle.x()), QString::number(middle.y())}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return cells[2]->isHovered(); }));
    EXPECT_FALSE(cells[1]->isHovered());
    EXPECT_FALSE(cells[3]->isHovered());
    testsupport::spin(50);
    testsupport::saveScreenshot(window, "SettingsCell-hovered");
    const QImage shot = window.grab().toImage();
    const QPoint sample = cells[2]->mapTo(&window, QPoint(200, 2)) * shot.devicePixelRatio();
    EXPECT_EQ(QColor(shot.pixel(sample)), SettingsCell::hoverColor());

    // A scroll of one row, the pointer resting: row 2 goes plain and row
    // 3, now under it, lights up.
    scroll->verticalScrollBar()->setValue(28);
    testsupport::spin(50);
    EXPECT_FALSE(cells[2]->isHovered());
    EXPECT_TRUE(cells[3]->isHovered());

    // A row made under the resting pointer is lit at once.
    auto* fresh = new SettingsCell(&window);
    fresh->label()->setText(QStringLiteral("Fresh"));
    fresh->setGeometry(window.mapFromGlobal(middle).x() - 50, window.mapFromGlobal(middle).y() - 14, 200, 28);
    fresh->show();
    EXPECT_TRUE(fresh->isHovered());
    // Without an icon the text keeps off the edge.
    fresh->setLeading(0);
    EXPECT_EQ(fresh->leading(), 0);
    testsupport::spin(20);
    EXPECT_EQ(fresh->label()->geometry().left(), 10 + fresh->icon()->width() + 6);
}

}  // namespace
}  // namespace tavrinox
